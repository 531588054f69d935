#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

// One monitor of the desktop, in screen pixels: its whole area and the part of it that
// windows may use (without the desktop's panels and docks).
struct QuorvelDisplayArea
{
    juce::Rectangle<int> total, user;
};

// The desktop's monitors, the main one first. Empty without a display.
std::vector<QuorvelDisplayArea> quorvelDisplayAreas();
