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

// Lays text out as one line starting at (x, baseline) in font. Characters that the font's typeface has no outline
// for (names in other scripts, emoji) come from a system font that has one, at the same height, so that no text
// from the network draws as boxes.
void addLineOfText(juce::GlyphArrangement& line, const juce::Font& font, const juce::String& text, float x,
                   float baseline);

// The width of text laid out by addLineOfText, from its first glyph's left to its last glyph's right edge.
float lineWidth(const juce::Font& font, const juce::String& text);

// Text in lower case in every script that has cases (Latin, full-width Latin, Greek, Cyrillic, ...), whatever the
// process's locale.
juce::String lowerCase(const juce::String& text);

// The version line, with the build tag appended when a build sets one. Callers lower-case it.
juce::String buildLine();
} // namespace quorvel::ui
