/*
 * Checks how FaceArt composes a face, using a tiny art of 20 by 20 design units drawn into
 * off-screen images. Each draw updates state kept inside the art (the chosen items, the recomposed
 * areas and the shown picture), and the tests read it back through FaceArtTestSeam. That state
 * carries over from one draw to the next, so the order of the draws within a test is part of what
 * it checks. Areas and item positions count pixels of the chosen picture set, 44 wide for 2.2x or
 * 66 for 3.3x, while the shown picture has the size of the device scale.
 */
#include "TinyArt.h"

#include <gtest/gtest.h>

// Drawing a face from key states: which pictures are chosen, what a change recomposes, and that the cached
// picture always equals a picture composed from scratch.
namespace
{
using faceart::drawAt;
using faceart::Face;
using faceart::state;
using faceart::States;
using quorvel::FaceArtTestSeam;

// Each test gets its own folder and newly loaded art, so its first draw has no earlier picture to
// build on.
class FaceArtCompositing : public ::testing::Test
{
protected:
    // Art that fails to load draws a plain ground instead of its sprites, so the error text is
    // checked before a pixel check can fail for that reason.
    void SetUp() override
    {
        faceart::writeTinyArt(folder);
        art = folder.load();
        ASSERT_EQ(art->errorText(), "");
    }

    // The areas recomposed by the latest draw. Read them before drawing again, as the next draw
    // replaces them, with an empty list if nothing changed.
    const std::vector<juce::Rectangle<int>>& regions() const
    {
        return FaceArtTestSeam::lastRegions(*art, Face::receiver);
    }

    // The drawn items as "key/state@alpha+x,y", in drawing order.
    std::vector<juce::String> drawnItems() const
    {
        // Four decimals keep a mix of 0.9995 apart from a full 1.0000, which the cases of nearly
        // full and nearly empty mixes rely on.
        std::vector<juce::String> names;
        for (const auto& item : FaceArtTestSeam::items(*art, Face::receiver))
            names.push_back(item.sprite->key + "/" + item.sprite->state + "@" + juce::String(item.alpha, 4) + "+" +
                            juce::String(item.position.x) + "," + juce::String(item.position.y));
        return names;
    }

    // Declared before the art, so the art is destroyed first and its folder is deleted after it.
    faceart::TempArtFolder folder;
    std::unique_ptr<quorvel::FaceArt> art;
};

TEST_F(FaceArtCompositing, AKeyChangeRecomposesOnlyThatKeysEvenAlignedArea)
{
    drawAt(*art, Face::receiver, {{"k", state("up")}, {"over", state("up")}, {"lamp", state("dim")}}, 2.2);
    ASSERT_EQ(regions(), std::vector<juce::Rectangle<int>>{juce::Rectangle<int>(0, 0, 44, 44)}) << "first draw";

    // Only k changes here; the areas of "over" and "lamp" matter only where they meet k's.
    const auto picture =
        drawAt(*art, Face::receiver, {{"k", state("pressed")}, {"over", state("up")}, {"lamp", state("dim")}}, 2.2);
    // k's pictures cover (5, 5) to (10, 10); widened to even pixels that is (4, 4) to (10, 10).
    EXPECT_EQ(regions(), std::vector<juce::Rectangle<int>>{juce::Rectangle<int>(4, 4, 6, 6)});
    // The four pixels cover the cases in turn: inside k, inside both k and "over", in the widened
    // edge outside k, and in the lamp outside the recomposed area, which must keep its old
    // content.
    EXPECT_EQ(picture.getPixelAt(6, 6), faceart::kPressed);
    EXPECT_EQ(picture.getPixelAt(9, 9), faceart::kOver) << "a later key inside the area is drawn again, above";
    EXPECT_EQ(picture.getPixelAt(4, 4), faceart::kPanel) << "the widened edge shows the panel again";
    EXPECT_EQ(picture.getPixelAt(32, 32), faceart::kDim);

    drawAt(*art, Face::receiver, {{"k", state("pressed")}, {"over", state("up")}, {"lamp", state("dim")}}, 2.2);
    EXPECT_TRUE(regions().empty()) << "the same states twice compose nothing";
}

TEST_F(FaceArtCompositing, ADensityChangeRebuildsTheWholeFace)
{
    const States states{{"k", state("up")}};
    drawAt(*art, Face::receiver, states, 2.2);
    drawAt(*art, Face::receiver, states, 2.2);
    // The second draw at 2.2x composes nothing, which proves that the cache is warm before the
    // scale starts to move.
    ASSERT_TRUE(regions().empty());

    struct Move
    {
        double scale;
        // In pixels of the picture set, not of the shown picture: at 1.1x the whole 44 pixel set
        // is composed and then shown 22 wide.
        juce::Rectangle<int> rebuilt;
        int shownWidth;
    };
    // Each scale differs from the one before it, so each draw has to rebuild. 2.5x takes the
    // larger 66 pixel set and shows it 20 * 2.5 = 50 wide; 2.0x goes back to the 44 pixel set and
    // shows 40.
    for (const auto& move : {Move{1.1, {0, 0, 44, 44}, 22}, Move{3.3, {0, 0, 66, 66}, 66},
                             Move{2.5, {0, 0, 66, 66}, 50}, Move{2.0, {0, 0, 44, 44}, 40}})
    {
        SCOPED_TRACE(move.scale);
        drawAt(*art, Face::receiver, states, move.scale);
        EXPECT_EQ(regions(), std::vector<juce::Rectangle<int>>{move.rebuilt});
        EXPECT_EQ(FaceArtTestSeam::shown(*art, Face::receiver).getWidth(), move.shownWidth);
    }
}

TEST_F(FaceArtCompositing, CachedPictureEqualsAFreshCompositionAtEveryDensity)
{
    const States before{{"k", state("up")}, {"over", state("up")}, {"lamp", state("dim")}};
    // Combines the changes that could leave stale pixels: k changes state and moves down, "over"
    // disappears, and the lamp becomes a half mix of two pictures.
    const States after{{"k", state("pressed", 1.0f, 0.5f)}, {"lamp", state("bright", 0.5f, 0.0f, "dim")}};

    for (const auto scale : {1.1, 2.2, 3.3, 2.5})
    {
        SCOPED_TRACE(scale);
        // A second art that never sees the earlier states, so its picture cannot contain anything
        // left over from them.
        auto fresh = folder.load();
        drawAt(*art, Face::receiver, before, scale);
        drawAt(*art, Face::receiver, after, scale);
        drawAt(*fresh, Face::receiver, after, scale);

        const auto& cached = FaceArtTestSeam::shown(*art, Face::receiver);
        const auto& expected = FaceArtTestSeam::shown(*fresh, Face::receiver);
        ASSERT_EQ(cached.getBounds(), expected.getBounds());
        for (int y = 0; y < expected.getHeight(); ++y)
            for (int x = 0; x < expected.getWidth(); ++x)
                ASSERT_EQ(cached.getPixelAt(x, y), expected.getPixelAt(x, y)) << x << "," << y;
    }
}

TEST_F(FaceArtCompositing, HalfSizeIsATwoByTwoBoxFilter)
{
    // k's picture starts at the odd pixel (5, 5): destination (2, 2) averages one red and three panel pixels.
    const auto picture = drawAt(*art, Face::receiver, {{"k", state("up")}}, 1.1);
    const auto& shown = FaceArtTestSeam::shown(*art, Face::receiver);
    // Red is (200 + 300 + 2) / 4 = 125, green and blue are 302 / 4 = 75; the added 2 rounds to the
    // nearest value instead of down.
    EXPECT_EQ(shown.getPixelAt(2, 2), juce::Colour((200 + 3 * 100 + 2) / 4, (3 * 100 + 2) / 4, (3 * 100 + 2) / 4));
    // Destination (3, 3) covers source pixels (6, 6) to (7, 7), all inside k, so its colour stays
    // unmixed.
    EXPECT_EQ(shown.getPixelAt(3, 3), faceart::kUp);
    EXPECT_EQ(picture.getPixelAt(3, 3), faceart::kUp) << "the half-size picture lands on device pixels";
}

struct ChoiceCase
{
    const char* name;
    States states;
    double scale;
    // In the format of drawnItems(), lowest picture first.
    std::vector<juce::String> expected;
};

class PictureChoice : public FaceArtCompositing, public ::testing::WithParamInterface<ChoiceCase>
{
};

TEST_P(PictureChoice, ChoosesThePicturesOfEachKeyInOrder)
{
    drawAt(*art, Face::receiver, GetParam().states, GetParam().scale);
    EXPECT_EQ(drawnItems(), GetParam().expected);
}

// A mix draws the under picture at full strength and the named one above it, except near 0 or 1,
// where a single picture is enough. Nudges move by whole steps of 2 pixels in the 2.2x set and 3
// in the 3.3x set: half a unit is 0.5 * 1.1 = 0.55, which rounds to one step, so y goes from 5 to
// 7 or from 8 to 11.
const ChoiceCase choiceCases[] = {
    {"no keys", {}, 2.2, {}},
    {"empty state draws nothing", {{"k", state("")}}, 2.2, {}},
    {"unknown key ignored", {{"nope", state("up")}}, 2.2, {}},
    {"under nearly gone", {{"lamp", state("bright", 0.0005f, 0.0f, "dim")}}, 2.2, {"lamp/dim@1.0000+30,30"}},
    {"half mix",
     {{"lamp", state("bright", 0.5f, 0.0f, "dim")}},
     2.2,
     {"lamp/dim@1.0000+30,30", "lamp/bright@0.5000+30,30"}},
    {"nearly full mix", {{"lamp", state("bright", 0.9995f, 0.0f, "dim")}}, 2.2, {"lamp/bright@1.0000+30,30"}},
    {"mix without under", {{"lamp", state("bright", 0.3f)}}, 2.2, {"lamp/bright@1.0000+30,30"}},
    {"nudge half a unit, 2.2x", {{"k", state("up", 1.0f, 0.5f)}}, 2.2, {"k/up@1.0000+5,7"}},
    {"nudge half a unit, 3.3x", {{"k", state("up", 1.0f, 0.5f)}}, 3.3, {"k/up@1.0000+8,11"}},
    {"nudge up one unit, 2.2x", {{"k", state("up", 1.0f, -1.0f)}}, 2.2, {"k/up@1.0000+5,3"}},
    {"nudge up one unit, 3.3x", {{"k", state("up", 1.0f, -1.0f)}}, 3.3, {"k/up@1.0000+8,5"}},
};

INSTANTIATE_TEST_SUITE_P(FaceArt, PictureChoice, ::testing::ValuesIn(choiceCases),
                         [](const auto& each)
                         {
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // names must be unique: "nudge half a unit, 2.2x" becomes
                             // "nudge_half_a_unit_22x".
                             return juce::String(each.param.name)
                                 .retainCharacters("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ")
                                 .replace(" ", "_")
                                 .toStdString();
                         });

TEST_F(FaceArtCompositing, TheNeighbourConditionPicksThePicture)
{
    struct Case
    {
        States states;
        juce::Colour expected;
    };
    // All cases draw on the same art, and n stays "on" throughout. From the first case to the
    // second only k changes, yet n's picture must change too, so the cache has to follow the
    // neighbour as well as the key itself.
    for (const auto& c :
         {Case{{{"k", state("pressed")}, {"n", state("on")}}, faceart::kNextToPressed},
          Case{{{"k", state("up")}, {"n", state("on")}}, faceart::kAlone}, Case{{{"n", state("on")}}, faceart::kAlone}})
        EXPECT_EQ(drawAt(*art, Face::receiver, c.states, 2.2).getPixelAt(21, 5), c.expected);
}
} // namespace
