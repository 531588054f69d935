/*
 * Measures a sample's outline per point of font height, and turns such a ratio back into a font of
 * a wanted ink height.
 */
#include "GlyphSizing.h"

#include "OutlineTypeface.h"

#include <SenderFonts.h>

namespace quorvel::ui
{
namespace
{
constexpr float measuringPointHeight = 100.0f;
}

float measureGlyphHeight(const juce::Typeface::Ptr& typeface, const juce::String& sample, float fallback)
{
    const auto font = juce::Font(typeface).withPointHeight(measuringPointHeight);
    juce::GlyphArrangement arrangement;
    arrangement.addLineOfText(font, sample, 0.0f, 0.0f);
    // The bounds span the whole sample, from its highest point to its lowest, so one taller digit
    // sets the result for all ten.
    juce::Path outline;
    arrangement.createPath(outline);
    const auto ratio = outline.getBounds().getHeight() / measuringPointHeight;
    return ratio > 0.0f ? ratio : fallback;
}

// With a ratio of 0.5, ink 6 units tall needs a 12-point font.
juce::Font fontForInkHeight(const juce::Typeface::Ptr& typeface, float inkPerPoint, float inkHeight)
{
    return juce::Font(typeface).withPointHeight(inkHeight / inkPerPoint);
}

juce::Typeface::Ptr createWordsTypeface()
{
    return OutlineTypeface::fromData(SenderFonts::tavlowords_font,
                                     static_cast<size_t>(SenderFonts::tavlowords_fontSize));
}

juce::Typeface::Ptr createNumbersTypeface()
{
    return OutlineTypeface::fromData(SenderFonts::tavlonumbers_font,
                                     static_cast<size_t>(SenderFonts::tavlonumbers_fontSize));
}
} // namespace quorvel::ui
