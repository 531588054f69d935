// A bare code typed while no relay can be reached: the relay's link never opens, so the glass keeps saying
// "connecting" and never "connected - nothing arriving yet".
#include "FaceFixture.h"

namespace
{
// Pixels of two pictures that differ by more than font rasterising does.
int differingPixels(const juce::Image& a, const juce::Image& b)
{
    constexpr int channelTolerance = 24;
    int differing = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt(x, y);
            const auto q = b.getPixelAt(x, y);
            if (std::abs(p.getRed() - q.getRed()) > channelTolerance ||
                std::abs(p.getGreen() - q.getGreen()) > channelTolerance ||
                std::abs(p.getBlue() - q.getBlue()) > channelTolerance)
                ++differing;
        }
    return differing;
}

class FaceRelayStatus : public facetest::FaceFixture
{
protected:
    // The glass of the editor's picture, in the editor's pixels.
    juce::Image glassOf(const juce::Image& picture)
    {
        const auto area = editor->getLocalArea(&face(), seam().glassBox()).getSmallestIntegerContainer();
        return picture.getClippedImage(area).createCopy();
    }
};

TEST_F(FaceRelayStatus, ABareCodeWithNoRelayReachableKeepsConnecting)
{
    open();
    seam().entryField().setText("nobody");
    pressKey(seam().entryField(), juce::KeyPress::returnKey);
    auto& engine = processor->engine;
    ASSERT_TRUE(engine.isThreadRunning());
    ASSERT_TRUE(engine.isUsingRelay());

    // Three attempts after the first take 1 + 2 + 4 s, well past the 3 s after which silence counts as lost.
    bool shownAsConnected = false;
    ASSERT_TRUE(tavlotest::pumpUntil(
        [&]
        {
            seam().tick();
            shownAsConnected = shownAsConnected || engine.state.load() == quorvel::ReceiverEngine::signalLost;
            return engine.retries.load() >= 3;
        },
        30000));
    EXPECT_FALSE(shownAsConnected);

    const auto reference = juce::ImageFileFormat::loadFrom(
        juce::File(TAVLO_SOURCE_DIR).getChildFile("tests/face/snapshots/connecting.png"));
    ASSERT_TRUE(reference.isValid());
    const auto shown = glassOf(paint());
    const auto expected = glassOf(reference);
    EXPECT_LE(differingPixels(shown, expected), shown.getWidth() * shown.getHeight() / 500)
        << "the glass does not read \"connecting\"";
}
} // namespace
