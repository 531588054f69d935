/*
 * Draws the logo into off-screen images and checks its geometry, both on the vector paths and on
 * the painted pixels. The pixel tests paint onto a transparent image and then measure it: one
 * helper finds the box around the ink, the other sums alpha along a row. Expected sizes come from
 * the design box times a scale, while the path tests hold literal coordinates that have to follow
 * the artwork.
 */
#include <TavloLook.h>
#include <gtest/gtest.h>

namespace
{
using quorvel::ui::tavlologo::boxHeight;
using quorvel::ui::tavlologo::boxWidth;

juce::Image renderLogo(int width, int height, juce::Rectangle<float> area)
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    juce::Graphics g(image);
    quorvel::ui::drawTavloLogoIn(g, area, quorvel::ui::tavlologo::ink);
    return image;
}

juce::Rectangle<int> inkBounds(const juce::Image& image)
{
    // The extremes start inside out, so the first inked pixel sets all four and a blank image
    // leaves right at -1, which yields the empty rectangle. The + 1 turns the last inked pixel
    // into an exclusive edge: ink at x = 3 alone gives 3 to 4, width 1.
    int left = image.getWidth(), top = image.getHeight(), right = -1, bottom = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y).getAlpha() > 0)
            {
                left = juce::jmin(left, x);
                right = juce::jmax(right, x);
                top = juce::jmin(top, y);
                bottom = juce::jmax(bottom, y);
            }
    return right < 0 ? juce::Rectangle<int>()
                     : juce::Rectangle<int>::leftTopRightBottom(left, top, right + 1, bottom + 1);
}

// Summed coverage, in pixels, of one row of the image between x0 and x1.
float rowCoverage(const juce::Image& image, int y, int x0, int x1)
{
    // Alpha is summed rather than pixels counted, so an edge pixel covered by half adds 0.5 and
    // widths come out finer than a pixel.
    float sum = 0.0f;
    for (int x = x0; x < x1; ++x)
        sum += image.getPixelAt(x, y).getFloatAlpha();
    return sum;
}
} // namespace

TEST(Logo, PathsSpanTheDesignBox)
{
    const auto letters = quorvel::ui::tavlologo::letters().getBounds();
    EXPECT_NEAR(letters.getX(), 0.0f, 0.01f);
    EXPECT_NEAR(letters.getY(), 0.0f, 0.05f);
    EXPECT_NEAR(letters.getRight(), 408.242f, 0.01f);
    EXPECT_NEAR(letters.getBottom(), 139.513f, 0.05f);
    EXPECT_TRUE(quorvel::ui::tavlologo::letters().isUsingNonZeroWinding());
    EXPECT_NEAR(quorvel::ui::tavlologo::triangle().getBounds().getRight(), 540.374f, 0.01f);
}

TEST(Logo, CountersOfClosedLettersStayOpen)
{
    const auto& letters = quorvel::ui::tavlologo::letters();
    // A counter is a hole, so contains() must say no there; under non-zero winding this needs the
    // inner contour to run against the outer one.
    const juce::Point<float> insideCounterOfA{120.0f, 87.633f}, insideCounterOfO{358.242f, 87.633f};
    const juce::Point<float> onStemOfL{287.0f, 60.0f}, whereStemOfAMeetsItsBowl{165.0f, 87.633f};
    EXPECT_FALSE(letters.contains(insideCounterOfA));
    EXPECT_FALSE(letters.contains(insideCounterOfO));
    EXPECT_TRUE(letters.contains(onStemOfL));
    EXPECT_TRUE(letters.contains(whereStemOfAMeetsItsBowl));
}

TEST(Logo, ZeroAreaDrawsNothing)
{
    for (auto area : {juce::Rectangle<float>(10, 10, 0, 50), juce::Rectangle<float>(10, 10, 200, 0)})
        EXPECT_TRUE(inkBounds(renderLogo(240, 80, area)).isEmpty()) << area.toString();
}

TEST(Logo, IsCentredOnTheAxisWithSpareRoom)
{
    struct Case
    {
        const char* name;
        juce::Rectangle<float> area;
        bool wide;
    };
    const Case cases[] = {
        {"wide", {20, 10, 400, 40}, true},
        {"tall", {10, 20, 200, 300}, false},
    };
    for (const auto& c : cases)
    {
        const auto drawn = inkBounds(renderLogo(440, 340, c.area));
        ASSERT_FALSE(drawn.isEmpty()) << c.name;
        const auto left = drawn.getX() - c.area.getX(), right = c.area.getRight() - drawn.getRight();
        const auto top = drawn.getY() - c.area.getY(), bottom = c.area.getBottom() - drawn.getBottom();
        // The smaller ratio is the scale that fits both ways; the other direction has the room
        // left over, and there the margins must match.
        const auto s = juce::jmin(c.area.getWidth() / boxWidth, c.area.getHeight() / boxHeight);
        if (c.wide)
        {
            EXPECT_GT(left, 20.0f) << c.name;
            EXPECT_NEAR(left, right, 2.0f) << c.name;
            EXPECT_NEAR(drawn.getHeight(), boxHeight * s, 2.5f) << c.name;
        }
        else
        {
            EXPECT_GT(top, 20.0f) << c.name;
            EXPECT_NEAR(top, bottom, 2.0f) << c.name;
            EXPECT_NEAR(drawn.getWidth(), boxWidth * s, 2.5f) << c.name;
        }
    }
}

TEST(Logo, TriangleOutlineKeepsItsWidthAtEverySize)
{
    // Through the triangle's middle row the fill runs from the rounded tip (x 450.613) to the flat side
    // (x 540.374); the orange row is that span scaled, plus half the outline on each side.
    constexpr float middleRow = 87.524f, tipX = 450.613f, flatSideX = 540.374f;
    for (const float s : {0.25f, 1.0f, 3.0f})
    {
        const int width = juce::roundToInt(boxWidth * s) + 8, height = juce::roundToInt(boxHeight * s) + 8;
        const auto image = renderLogo(width, height, {4.0f, 4.0f, boxWidth * s, boxHeight * s});
        const int row = static_cast<int>(4.0f + middleRow * s);
        // Column 430 lies between the letters' right edge (408.242) and the triangle's tip
        // (450.613), so the sum has no letter in it. At scale 1 with the 4 pixel margin that is x
        // = 434.
        const int fromX = static_cast<int>(4.0f + 430.0f * s);
        const auto orange = rowCoverage(image, row, fromX, width);
        // Taking off the fill's span, 89.761 times the scale, leaves two half outlines, one
        // outline width, whatever the scale.
        EXPECT_NEAR(orange - (flatSideX - tipX) * s, quorvel::ui::tavlologo::outlineWidth, 0.4f) << "scale " << s;
    }
}
