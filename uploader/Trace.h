#pragma once

#include <juce_core/juce_core.h>

// The uploader's diagnostic trace: off unless opened, then one CR LF line per event in the trace file,
// each appended whole under one lock, so lines from different threads never interleave.
namespace qvtrace
{
extern bool on;
extern double t0;
extern juce::File file;

// Replaces the file with a fresh trace holding only the header line, and turns tracing on.
// Called once by start-up before any other thread can log.
void open(const juce::File& traceFile);

// Appends one event line when tracing is on; otherwise returns at once. Any thread.
void log(const juce::String& event);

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
} // namespace qvtrace
