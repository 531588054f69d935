#include "helpers/CaseWatchdog.h"
#include "helpers/UnreapedChildren.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

// Every test binary runs inside one JUCE GUI initialiser, so the message manager exists on the main thread.
// A case that hangs ends the binary with its name; a case that leaves a child process unreaped fails.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
    listeners.Append(new tavlotest::UnreapedChildCheck);
    listeners.Append(new tavlotest::CaseWatchdog(tavlotest::CaseWatchdog::boundFromEnvironment()));
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
