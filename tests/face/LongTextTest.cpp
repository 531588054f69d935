// Texts from the network on the face: each stays in its own room, shortened with "…", and a text is measured
// once when it changes, not at every paint.
#include "FaceFixture.h"

#include <ReceiverFaceLook.h>

using facetest::FaceFixture;

namespace
{
const juce::String kEllipsis = juce::String::fromUTF8("\xe2\x80\xa6");

struct NetworkTexts
{
    const char* name;
    juce::String localSender;
    juce::String senderFromService;
    juce::String titleFromService;
    bool glassShortened;
    bool entryShortened;
};

const NetworkTexts kCases[] = {
    {"local sender", "Mixing Room With A Rather Long Name", "", "", true, false},
    {"sender from the service", "Booth", "Mixing Room With A Rather Long Name, On The Second Floor", "", true, true},
    {"title from the service", "Booth", "Studio B",
     "Lowlands (Extended Rough Mix With The New Bridge And Strings) v12 final final", false, true},
    {"400,000-character title", "Booth", "Studio B", juce::String::repeatedString("la ", 133334), false, true},
};

// Where the glass's top line draws its ink, in the editor's pixels (the face at 1.1): the right-most pixel of
// the grey sender line and the left-most of the orange elapsed time.
struct TopLineInk
{
    int senderRight = -1;
    int timerLeft = 1 << 30;
};

TopLineInk topLineInk(const juce::Image& picture, juce::Rectangle<float> glass)
{
    TopLineInk ink;
    const auto top = juce::roundToInt((glass.getY() + 3.0f) * 1.1f);
    const auto bottom = juce::roundToInt((glass.getY() + 15.5f) * 1.1f);
    const auto left = juce::roundToInt((glass.getX() + 3.0f) * 1.1f);
    const auto right = juce::roundToInt((glass.getRight() - 3.0f) * 1.1f);
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
        {
            const auto c = picture.getPixelAt(x, y);
            const int r = c.getRed(), g = c.getGreen(), b = c.getBlue();
            if (r > g + 30 && g > b + 20)
                ink.timerLeft = juce::jmin(ink.timerLeft, x);
            else if (r > 60 && std::abs(r - b) < 16 && std::abs(r - g) < 16)
                ink.senderRight = juce::jmax(ink.senderRight, x);
        }
    return ink;
}

class LongTexts : public FaceFixture, public ::testing::WithParamInterface<NetworkTexts>
{
};

TEST_P(LongTexts, StayInTheirRoomShortenedWithAnEllipsis)
{
    const auto& texts = GetParam();
    open();
    connectToSilentPeer({}, texts.localSender);
    play();
    seam().tick();
    seam().setLiveMeta(texts.senderFromService, texts.titleFromService);
    const auto picture = paint();

    const auto ink = topLineInk(picture, seam().glassBox());
    ASSERT_GT(ink.senderRight, 0) << "the sender line is drawn";
    ASSERT_LT(ink.timerLeft, 308) << "the elapsed time is drawn";
    EXPECT_LT(ink.senderRight, ink.timerLeft - 3) << "the sender line ends before the elapsed time";
    EXPECT_EQ(seam().senderLine().endsWith(kEllipsis), texts.glassShortened) << seam().senderLine();

    // The entry area shows the title, else the sender's name, shortened to the room left of the "stop" tag.
    const auto& entry = seam().entryLine();
    const auto shown = texts.titleFromService.isNotEmpty()    ? texts.titleFromService
                       : texts.senderFromService.isNotEmpty() ? texts.senderFromService
                                                              : texts.localSender;
    EXPECT_EQ(entry.endsWith(kEllipsis), texts.entryShortened) << entry;
    EXPECT_TRUE(shown.startsWith(texts.entryShortened ? entry.dropLastCharacters(1).trimEnd() : entry)) << entry;
    EXPECT_GT(entry.length(), 30) << "as much as fits is kept";
}

INSTANTIATE_TEST_SUITE_P(FromTheNetwork, LongTexts, ::testing::ValuesIn(kCases),
                         [](const auto& each)
                         {
                             return juce::String(each.param.name)
                                 .retainCharacters("abcdefghijklmnopqrstuvwxyz0123456789 ")
                                 .replace(" ", "_")
                                 .toStdString();
                         });

class TitleMeasuring : public FaceFixture
{
};

TEST_F(TitleMeasuring, ATitleIsMeasuredWhenItChangesNotAtEveryPaint)
{
    open();
    connectToSilentPeer();
    play();
    seam().tick();
    seam().setLiveMeta("Studio B", juce::String::repeatedString("la ", 133334));
    paint();
    // A line measured again is a new string; the same one means the paint took the fitted line as it was.
    const auto* fitted = seam().entryLine().getCharPointer().getAddress();
    for (int i = 0; i < 5; ++i)
        paint();
    EXPECT_EQ(seam().entryLine().getCharPointer().getAddress(), fitted);

    seam().setLiveMeta("Studio B", "Lowlands");
    paint();
    EXPECT_EQ(seam().entryLine(), "Lowlands");
}
} // namespace
