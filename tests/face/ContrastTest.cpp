// The words of the receiver's screens against what lies under them, measured on the painted editor.
#include "FaceFixture.h"
#include "ReadableWords.h"

#include <FaceLayout.h>
#include <helpers/ReceiverFaceTestSeam.h>

#include <algorithm>
#include <cmath>
#include <vector>

using facetest::FaceFixture;

namespace
{
using facetest::luminance;

// The words in the box against their ground, as painted: the ground is the box's median (the words cover a
// small share of it), the ink the painted pixel furthest from it.
double contrastIn(const juce::Image& picture, juce::Rectangle<int> box)
{
    std::vector<double> values;
    for (int y = box.getY(); y < box.getBottom(); ++y)
        for (int x = box.getX(); x < box.getRight(); ++x)
            values.push_back(luminance(picture.getPixelAt(x, y)));
    auto sorted = values;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2), sorted.end());
    const auto ground = sorted[sorted.size() / 2];
    const auto ink =
        *std::max_element(values.begin(), values.end(),
                          [ground](double a, double b) { return std::abs(a - ground) < std::abs(b - ground); });
    return (std::max(ground, ink) + 0.05) / (std::min(ground, ink) + 0.05);
}
} // namespace

class EditorContrast : public FaceFixture
{
};

TEST_F(EditorContrast, SignInLinkReadsAgainstTheGround)
{
    open(false);
    const auto picture = paint();
    quorvel::SignInScreenTestSeam seam(overlay());
    const auto link = editor->getLocalArea(&overlay(), seam.link()).toNearestInt().getIntersection(picture.getBounds());
    ASSERT_FALSE(link.isEmpty());
    const auto ratio = contrastIn(picture, link);
    EXPECT_GE(ratio, facetest::minContrast) << seam.linkText() << " at " << ratio << ":1";
}

TEST_F(EditorContrast, EngravedNameReadsAgainstThePlate)
{
    open();
    const auto picture = paint();
    namespace layout = quorvel::facelayout::receiver;
    // The engraved "receiver" on the floor below the latency box, left-aligned with the glass.
    const auto floorTop = layout::latency.box.y + layout::latency.box.h + 8.0f;
    const auto baseline = floorTop + (layout::height - floorTop) / 2.0f + 1.2f;
    const juce::Rectangle<float> engraving(layout::glass.box.x, baseline - 7.0f, 40.0f, 9.0f);
    const auto box = editor->getLocalArea(&face(), engraving).toNearestInt().getIntersection(picture.getBounds());
    ASSERT_FALSE(box.isEmpty());
    const auto ratio = contrastIn(picture, box);
    EXPECT_GE(ratio, facetest::minContrast) << "the engraving at " << ratio << ":1";
}
