#pragma once

namespace plugintest
{
// Counts the allocations made on the calling thread while a scope is alive. The test binary replaces the
// global operator new for this; other threads (the engine's, JUCE's) are never counted.
class CountAllocations
{
public:
    CountAllocations();
    ~CountAllocations();
    long count() const;
};
} // namespace plugintest
