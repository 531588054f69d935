/*
 * Overrides the software renderer's glyph drawing to record each glyph instead of filling it.
 */
#include "GroundRenderer.h"

namespace quorvel::ui
{
GroundRenderer::GroundRenderer(const juce::Image& target) : juce::LowLevelGraphicsSoftwareRenderer(target) {}

void GroundRenderer::drawGlyph(int glyphNumber, const juce::AffineTransform& transform)
{
    const auto& font = getFont();
    juce::Path outline;
    font.getTypefacePtr()->getOutlineForGlyph(glyphNumber, outline);
    // A space has no outline and leaves no record.
    if (outline.isEmpty())
        return;
    const auto height = font.getHeight();
    // Order matters: the outline is scaled to the font's size, then placed by the glyph's
    // transform, then by the context's.
    const auto toTarget = stack->transform.getTransformWith(
        juce::AffineTransform::scale(height * font.getHorizontalScale(), height).followedBy(transform));
    kept.push_back(
        {outline.getBoundsTransformed(toTarget), stack->fillType.colour, height * getPhysicalPixelScaleFactor()});
}
} // namespace quorvel::ui
