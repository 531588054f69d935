#pragma once

#include <ctime>
#include <iostream>
#include <string>

// The C++ side of bench/pairs.py: a figure and its floor measured alternately (A B B A ...) in one process,
// printed one pair a line as "pair <name> <figure> <floor>" for pairs.read_pairs().
namespace tavlobench
{
constexpr int minimumPairs = 5;

inline double clockNs(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

inline double threadCpuNs()
{
    return clockNs(CLOCK_THREAD_CPUTIME_ID);
}

inline double processCpuNs()
{
    return clockNs(CLOCK_PROCESS_CPUTIME_ID);
}

inline double wallNs()
{
    return clockNs(CLOCK_MONOTONIC);
}

// Runs figure() and floor() (each returns one sample) in the order A B B A A B ... and prints each pair.
template <typename Figure, typename Floor>
void printPairs(const std::string& name, int pairs, Figure&& figure, Floor&& floor)
{
    for (int i = 0; i < (pairs < minimumPairs ? minimumPairs : pairs); ++i)
    {
        double a = 0.0, b = 0.0;
        if (i % 2 == 0)
        {
            a = figure();
            b = floor();
        }
        else
        {
            b = floor();
            a = figure();
        }
        std::cout << "pair " << name << ' ' << a << ' ' << b << std::endl;
    }
}

// A line the script passes through as it is: what a benchmark observed besides its pairs.
inline void printNote(const std::string& text)
{
    std::cout << "note " << text << std::endl;
}
} // namespace tavlobench
