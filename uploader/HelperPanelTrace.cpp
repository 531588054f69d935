/*
 * Times one paint through an object's lifetime: the constructor takes the start, and the
 * destructor logs the total with the section times from the shared sections, but only above
 * slowPaintMs.
 */
#include "HelperPanel.h"

#include "Trace.h"

HelperPanel::Sections HelperPanel::sections;

HelperPanel::PaintTimer::PaintTimer() : start(juce::Time::getMillisecondCounterHiRes()) {}

HelperPanel::PaintTimer::~PaintTimer()
{
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;
    if (elapsed <= slowPaintMs)
        return;
    const auto millis = [](double ms) { return juce::String(ms, 1); };
    qvtrace::log("slow paint " + millis(elapsed) + "ms" + "  [shadow " + millis(sections.shadow) + " | panel " +
                 millis(sections.panel) + " | header " + millis(sections.header) + " | body " + millis(sections.body) +
                 "]");
}
