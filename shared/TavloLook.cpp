#include "TavloLook.h"

#include "OutlineTypeface.h"
#include "SystemFonts.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

#ifndef TAVLO_BUILD_TAG
#define TAVLO_BUILD_TAG ""
#endif

namespace quorvel::ui
{
namespace tavlologo
{
namespace
{
// Lower-case "tavlo": stems 11.27 wide, baseline 137.182, x-height 38.084, rounds overshooting to
// 35.753 and 139.513, the l's ascender reaching 0. Every outer contour runs clockwise and every counter
// anticlockwise, so overlapping strokes merge and counters stay open under non-zero winding.
constexpr const char* wordmarkSvg =
    // t: stem and crossbar
    "M18 14 L29.27 14 L29.27 137.182 L18 137.182 Z "
    "M0 38.084 L56 38.084 L56 49.354 L0 49.354 Z "
    // a: bowl and right stem
    "M70 87.633 A50 51.88 0 1 1 170 87.633 A50 51.88 0 1 1 70 87.633 Z "
    "M81.27 87.633 A38.73 40.61 0 1 0 158.73 87.633 A38.73 40.61 0 1 0 81.27 87.633 Z "
    "M158.73 38.084 L170 38.084 L170 137.182 L158.73 137.182 Z "
    // v
    "M182 38.084 L194 38.084 L225 124 L256 38.084 L268 38.084 L231 137.182 L219 137.182 Z "
    // l
    "M282 0 L293.27 0 L293.27 137.182 L282 137.182 Z "
    // o
    "M308.242 87.633 A50 51.88 0 1 1 408.242 87.633 A50 51.88 0 1 1 308.242 87.633 Z "
    "M319.512 87.633 A38.73 40.61 0 1 0 396.972 87.633 A38.73 40.61 0 1 0 319.512 87.633 Z";

constexpr const char* triangleSvg = "M520.724 39.778 L457.22 76.123 C448.405 81.168 448.412 93.883 457.232 98.919 "
                                    "L520.736 135.174 C529.488 140.171 540.374 133.851 540.374 123.773 "
                                    "L540.374 51.172 C540.374 41.088 529.476 34.769 520.724 39.778 Z";
} // namespace

const juce::Path& letters()
{
    static const juce::Path path = []
    {
        auto p = juce::Drawable::parseSVGPath(wordmarkSvg);
        p.setUsingNonZeroWinding(true);
        return p;
    }();
    return path;
}

const juce::Path& triangle()
{
    static const juce::Path path = juce::Drawable::parseSVGPath(triangleSvg);
    return path;
}
} // namespace tavlologo

void drawTavloLogoIn(juce::Graphics& g, juce::Rectangle<float> area, juce::Colour ink)
{
    using namespace tavlologo;
    const auto s = juce::jmin(area.getWidth() / boxWidth, area.getHeight() / boxHeight);
    const auto transform = juce::AffineTransform::scale(s).translated(area.getCentreX() - boxWidth * s / 2.0f,
                                                                      area.getCentreY() - boxHeight * s / 2.0f);

    g.setColour(ink);
    g.fillPath(letters(), transform);

    // The stroke is laid around the already transformed points, so its width is in g's units.
    g.setColour(orange);
    g.fillPath(triangle(), transform);
    g.strokePath(triangle(), juce::PathStrokeType(outlineWidth), transform);
}

namespace
{
// The typeface that draws a character of text whose own typeface is typeface: that one unless it is known to
// lack the character.
juce::Typeface::Ptr typefaceDrawing(const juce::Typeface::Ptr& typeface, juce::juce_wchar character)
{
    auto* own = dynamic_cast<OutlineTypeface*>(typeface.get());
    if (own == nullptr || character < 0x20 || juce::CharacterFunctions::isWhitespace(character) ||
        own->hasOutline(character))
        return typeface;
    auto fallback = SystemFonts::getInstance()->typefaceFor(character);
    return fallback != nullptr ? fallback : typeface;
}

float rightEdge(juce::GlyphArrangement& line, float x)
{
    return line.getNumGlyphs() == 0 ? x : line.getGlyph(line.getNumGlyphs() - 1).getRight();
}
} // namespace

void addLineOfText(juce::GlyphArrangement& line, const juce::Font& font, const juce::String& text, float x,
                   float baseline)
{
    const auto own = font.getTypefacePtr();
    auto start = text.getCharPointer();
    auto runTypeface = own;
    auto cursor = x;
    const auto addRun = [&](juce::String::CharPointerType end)
    {
        if (start == end)
            return;
        const auto runFont = runTypeface == own ? font : juce::Font(runTypeface).withHeight(font.getHeight());
        line.addLineOfText(runFont, juce::String(start, end), cursor, baseline);
        cursor = rightEdge(line, cursor);
    };

    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto here = p;
        const auto typeface = typefaceDrawing(own, p.getAndAdvance());
        if (typeface == runTypeface)
            continue;
        addRun(here);
        start = here;
        runTypeface = typeface;
    }
    addRun(text.getCharPointer().findTerminatingNull());
}

float lineWidth(const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement line;
    addLineOfText(line, font, text, 0.0f, 0.0f);
    return line.getBoundingBox(0, -1, true).getWidth();
}

juce::String lowerCase(const juce::String& text)
{
    // Case mapping of the whole of Unicode comes with a UTF-8 locale; it is asked for by name, so the
    // process's own locale is neither read nor changed.
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (unicode == static_cast<locale_t>(nullptr))
        return text.toLowerCase();

    juce::String lower;
    lower.preallocateBytes(text.getNumBytesAsUTF8());
    for (auto p = text.getCharPointer(); !p.isEmpty();)
        lower += static_cast<juce::juce_wchar>(towlower_l(static_cast<wint_t>(p.getAndAdvance()), unicode));
    return lower;
}

juce::String buildLine()
{
    const juce::String tag(TAVLO_BUILD_TAG);
    return tag.isEmpty() ? juce::String("2.0.2") : "2.0.2 " + tag;
}
} // namespace quorvel::ui
