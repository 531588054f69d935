#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quorvel::ui
{
// Texts are sized by measured ink heights, not by nominal font size, so a face's internal metrics
// never change how large its words appear.
namespace glyphs
{
// x-height of ordinary words, in drawing units.
constexpr float wordsXHeight = 5.758f;
// Digit height of the numbers face, in drawing units.
constexpr float digitHeight = 7.879f;
// Samples measured for the two ratios.
constexpr const char* xSample = "x";
constexpr const char* digitSample = "0123456789";
} // namespace glyphs

// The ink height of sample per unit of point height in typeface. A face without ink for the sample
// yields fallback instead of 0, so fonts made from the ratio stay finite.
float measureGlyphHeight(const juce::Typeface::Ptr& typeface, const juce::String& sample, float fallback);

// A font of typeface whose measured glyph (of ratio inkPerPoint) is inkHeight units tall.
juce::Font fontForInkHeight(const juce::Typeface::Ptr& typeface, float inkPerPoint, float inkHeight);

// The two embedded faces, created once by each owner of text and kept for its lifetime. Making one opens the
// embedded data with FreeType and nothing else: glyphs are read as text asks for them.
juce::Typeface::Ptr createWordsTypeface();
juce::Typeface::Ptr createNumbersTypeface();
} // namespace quorvel::ui
