#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// The uploader's diagnostic trace: off unless opened, then one CR LF line per event in the trace file,
// each appended whole under one lock, so lines from different threads never interleave. Lines come from
// the message thread, the watchdog thread and the panel's audition worker.
namespace qvtrace
{
class Watchdog;

extern bool on;
extern double t0;
extern juce::File file;
extern std::unique_ptr<Watchdog> dog;

// Replaces the file with a fresh trace holding only the header line, and turns tracing on.
// Called once by start-up before any other thread can log.
void open(const juce::File& traceFile);

// Start-up's part: opens the trace when QV_HELPER_TRACE names a file, creates the watchdog (its thread
// runs only while tracing is on) and logs "initialise".
void startFromEnvironment();

// Appends one event line when tracing is on; otherwise returns at once. Any thread.
void log(const juce::String& event);

// The milliseconds with one decimal, as every trace line writes them.
juce::String millis(double ms);

// A named span: logs "name {" when it opens and "name } <ms>ms" when it closes. One thread each.
class Span
{
public:
    explicit Span(juce::String spanName);
    ~Span();

private:
    juce::String name;
    double start;

    JUCE_DECLARE_NON_COPYABLE(Span)
};

// Pings the message thread and logs "!! message thread stalled <ms>ms" whenever the ping took more than
// 50 ms; a ping that never arrives is given up after about 8 s and logged the same way.
class Watchdog : public juce::Thread
{
public:
    Watchdog();
    ~Watchdog() override;
    void run() override;

    static constexpr double stallMs = 50.0;
    static constexpr int pollMs = 5;
    static constexpr int maxPolls = 1600;
    static constexpr int cycleGapMs = 100;

private:
    JUCE_DECLARE_NON_COPYABLE(Watchdog)
};
} // namespace qvtrace
