#pragma once

#include <juce_core/juce_core.h>

namespace tavlotest
{
/** Ends a child that juce::ChildProcess started and waits for it. JUCE's kill() and destructor never wait, and a
    child that nobody waits for stays a zombie for the rest of the run. Call only while the child has not been
    waited for yet (its number may belong to another process afterwards). */
inline void endAndReap(juce::ChildProcess& child)
{
    child.kill();
    child.waitForProcessToFinish(-1);
}

/** Waits for a child whose output was read to its end (it is ending by itself); ends one that is still there after
    ten seconds. */
inline void reapAfterOutput(juce::ChildProcess& child)
{
    if (!child.waitForProcessToFinish(10000))
        endAndReap(child);
}
} // namespace tavlotest
