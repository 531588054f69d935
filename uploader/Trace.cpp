#include "Trace.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <mutex>

namespace qvtrace
{
bool on = false;
double t0 = 0.0;
juce::File file;
std::unique_ptr<Watchdog> dog;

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

void startFromEnvironment()
{
    const auto path = juce::SystemStats::getEnvironmentVariable("QV_HELPER_TRACE", {});
    if (path.isNotEmpty())
        open(juce::File(path));
    dog = std::make_unique<Watchdog>();
    if (on)
        dog->startThread();
    log("initialise");
}

juce::String millis(double ms)
{
    return juce::String(ms, 1);
}

void log(const juce::String& event)
{
    if (!on)
        return;
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - t0;
    const auto thread = onMessageThread() ? "MSG " : "bg  ";
    append(millis(elapsed).paddedLeft(' ', 8) + "  " + thread + "    " + withCrLf(event) + "\r\n");
}

Span::Span(juce::String spanName) : name(std::move(spanName)), start(juce::Time::getMillisecondCounterHiRes())
{
    log(name + " {");
}

Span::~Span()
{
    log(name + " } " + millis(juce::Time::getMillisecondCounterHiRes() - start) + "ms");
}

Watchdog::Watchdog() : juce::Thread("qv-watchdog") {}

// The loop checks for the end at every poll and its gap wait is woken by notify, so it ends within one poll;
// waiting without a limit means it is never killed, even on a machine too busy to schedule it soon.
Watchdog::~Watchdog()
{
    signalThreadShouldExit();
    notify();
    stopThread(-1);
}

void Watchdog::run()
{
    while (!threadShouldExit())
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        // Shared with the ping, which may run after this cycle gave up on it or after the thread ended.
        const auto answered = std::make_shared<std::atomic<bool>>(false);
        juce::MessageManager::callAsync([answered] { answered->store(true); });
        // The cycle gives up after its polls or after the time they take on an idle machine, whichever comes
        // first: on a busy machine each sleep overruns, and counting polls alone would stretch the cycle.
        const auto giveUpAt = start + maxPolls * pollMs;
        for (int polls = 0; polls < maxPolls && !answered->load(); ++polls)
        {
            if (threadShouldExit() || juce::Time::getMillisecondCounterHiRes() >= giveUpAt)
                break;
            juce::Thread::sleep(pollMs);
        }
        const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;
        if (elapsed > stallMs)
            log("!! message thread stalled " + millis(elapsed) + "ms");
        wait(cycleGapMs);
    }
}
} // namespace qvtrace
