#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quorvel::ui
{
// The version line shown by both deliverables.
juce::String buildLine();
} // namespace quorvel::ui
