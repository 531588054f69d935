#include "Trace.h"

#include <juce_events/juce_events.h>

#include <mutex>

namespace qvtrace
{
bool on = false;
double t0 = 0.0;
juce::File file;

namespace
{
std::mutex appendLock;

void append(const juce::String& line)
{
    const std::lock_guard<std::mutex> lock(appendLock);
    file.appendText(line, false, false, nullptr);
}

juce::String withCrLf(const juce::String& text)
{
    return text.replace("\r\n", "\n").replace("\n", "\r\n");
}

bool onMessageThread()
{
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    return manager != nullptr && manager->isThisTheMessageThread();
}
} // namespace

void open(const juce::File& traceFile)
{
    file = traceFile;
    file.deleteFile();
    on = true;
    t0 = juce::Time::getMillisecondCounterHiRes();
    append("ms      thread   event\r\n");
}

void log(const juce::String& event)
{
    if (!on)
        return;
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - t0;
    const auto thread = onMessageThread() ? "MSG " : "bg  ";
    append(juce::String(elapsed, 1).paddedLeft(' ', 8) + "  " + thread + "    " + withCrLf(event) + "\r\n");
}

Span::Span(juce::String spanName) : name(std::move(spanName)), start(juce::Time::getMillisecondCounterHiRes())
{
    log(name + " {");
}

Span::~Span()
{
    log(name + " } " + juce::String(juce::Time::getMillisecondCounterHiRes() - start, 1) + "ms");
}
} // namespace qvtrace
