#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace quorvel::ui
{
/** Paints everything but text: the picture it leaves is the ground the words stand on, pixel for pixel. It keeps
    where each glyph would have stood, in the target picture's pixels, with the ink it would have been drawn in, so
    the contrast of every word can be measured against what really lies under it. */
class GroundRenderer : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    struct Glyph
    {
        juce::Rectangle<float> box; // the glyph's outline bounds in the target's pixels
        juce::Colour ink;           // with the opacity it would have been drawn at
        float heightPx;             // the font's height in the target's pixels
    };

    explicit GroundRenderer(const juce::Image& target);

    void drawGlyph(int glyphNumber, const juce::AffineTransform& transform) override;

    const std::vector<Glyph>& glyphs() const { return kept; }

private:
    std::vector<Glyph> kept;
};
} // namespace quorvel::ui
