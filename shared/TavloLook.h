#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quorvel::ui
{
namespace tavlologo
{
// Design box of the logo, in logo units (origin top left, y downwards).
constexpr float boxWidth = 541.491f;
constexpr float boxHeight = 139.513f;
// The triangle's outline width, in the units of the drawing context at every logo size.
constexpr float outlineWidth = 2.233f;

// The colour callers pass for the wordmark.
const juce::Colour ink{0xff1d1d1b};
// Fill and stroke of the triangle.
const juce::Colour orange{0xffe46f40};

// The wordmark outline in logo units, non-zero winding; built once, kept for the process lifetime.
const juce::Path& letters();
// The rounded left-pointing triangle in logo units; built once, kept for the process lifetime.
const juce::Path& triangle();
} // namespace tavlologo

// Draws the logo fitted and centred in area: the wordmark in ink, the triangle in orange.
void drawTavloLogoIn(juce::Graphics& g, juce::Rectangle<float> area, juce::Colour ink);

// The version line, with the build tag appended when a build sets one. Callers lower-case it.
juce::String buildLine();
} // namespace quorvel::ui
