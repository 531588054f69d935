#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

// One monitor of the desktop, in screen pixels: its whole area and the part of it that
// windows may use (without the desktop's panels and docks).
struct QuorvelDisplayArea
{
    juce::Rectangle<int> total, user;
};

// The desktop's monitors, the main one first, in the coordinates windows are placed in. Empty without a display.
std::vector<QuorvelDisplayArea> quorvelDisplayAreas();

// A rectangle of the screen's own pixels in the coordinates windows are placed in: the toolkit divides the
// screen's pixels by each display's scale and by its global scale.
juce::Rectangle<int> quorvelPlacementArea(juce::Rectangle<int> screenPixels);
