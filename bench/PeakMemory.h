#pragma once

#include <sys/resource.h>

namespace tavlobench
{
/** The process's peak resident set so far, in KiB. */
inline long peakResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}
} // namespace tavlobench
