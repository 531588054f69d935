#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Offers the link to the system's share services next to rect (in component's coordinates).
// Returns false when the machine has no share service to offer.
bool quorvelShowShareSheet(const juce::String& link, juce::Component& component, juce::Rectangle<int> rect);
