/*
 * Checks what FaceArt makes of "face.json" when it loads a folder, from well-formed art through
 * missing numbers to numbers far out of range. The fixture tests read the tiny art through the
 * public lookups and, for sprites and drawing order, through FaceArtTestSeam. The later tests
 * write or edit their own folder first, because the file is read at load time. Missing or mistyped
 * numbers are tolerated and read as zero, whereas numbers out of bounds turn the whole face into
 * an art failure with a reason.
 */
#include "TinyArt.h"

#include <gtest/gtest.h>

// How "face.json" becomes the face's records: key boxes, wells, sprites and the drawing order.
namespace
{
using faceart::Face;
using quorvel::FaceArtTestSeam;

// Loads the unmodified tiny art for each test; the lookups are only meaningful once the error text
// is known to be empty.
class FaceArtLoading : public ::testing::Test
{
protected:
    void SetUp() override
    {
        faceart::writeTinyArt(folder);
        art = folder.load();
        ASSERT_EQ(art->errorText(), "");
    }

    // Must outlive the art, so it is declared first and destroyed last.
    faceart::TempArtFolder folder;
    std::unique_ptr<quorvel::FaceArt> art;
};

TEST_F(FaceArtLoading, KeyBoxesAreCentredAndWidthAndHeightWinOverSize)
{
    const auto& keys = art->keyBoxes(Face::receiver);
    // Only keys with a layout entry have a box. The drawing order below holds five keys, because
    // it comes from the sprite list instead.
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].name, "k");
    EXPECT_EQ(keys[0].box, juce::Rectangle<float>(2.0f, 2.0f, 2.0f, 2.0f));
    EXPECT_EQ(keys[1].name, "sq");
    // The file gives the centre (10, 12) and size 4, so the left edge is 10 - 4 / 2 = 8 and the
    // top is 12 - 2 = 10.
    EXPECT_EQ(keys[1].box, juce::Rectangle<float>(8.0f, 10.0f, 4.0f, 4.0f));
}

TEST_F(FaceArtLoading, WellsAnswerByNameAndALaterWellOfTheSameNameWins)
{
    EXPECT_EQ(art->well(Face::receiver, "glass"), juce::Rectangle<float>(2.0f, 3.0f, 4.0f, 5.0f));
    EXPECT_EQ(art->well(Face::receiver, "entry"), juce::Rectangle<float>(5.0f, 6.0f, 7.0f, 8.0f));
    // A well the file does not have answers with an empty rectangle, not with an error.
    EXPECT_EQ(art->well(Face::receiver, "latency"), juce::Rectangle<float>());
    EXPECT_EQ(art->designSize(Face::receiver), juce::Point<float>(20.0f, 20.0f));
}

TEST_F(FaceArtLoading, SpritesJoinTheirTwoSetsAndReferenceLinesAreLeftOut)
{
    const auto& sprites = FaceArtTestSeam::sprites(*art, Face::receiver);
    // Relies on k's "up" picture being the first sprite of the tiny art.
    const auto& kUp = sprites.front();
    EXPECT_EQ(kUp.key + "/" + kUp.state, "k/up");
    // One sprite record holds both densities: index 0 is the 2.2x set and index 1 the 3.3x set,
    // for files and rectangles alike.
    EXPECT_EQ(kUp.file[0], "k_up2.png");
    EXPECT_EQ(kUp.file[1], "k_up3.png");
    EXPECT_EQ(kUp.rect[1], juce::Rectangle<int>(8, 8, 7, 7));

    // Each key stands once, however many states it has pictures for.
    const std::vector<juce::String> order{"k", "over", "lamp", "n", "c"};
    EXPECT_EQ(FaceArtTestSeam::keyOrder(*art, Face::receiver), order);
    for (const auto& sprite : sprites)
        EXPECT_NE(sprite.key, "ghost");
}

TEST_F(FaceArtLoading, SpriteImagePrefersTheEmptyContextAndAnswersNullForUnknownKeys)
{
    // The plain "up" picture of c must win over one that is tied to a neighbour's state.
    const auto plain = art->spriteImage(Face::receiver, "c", "up", 0);
    ASSERT_TRUE(plain.isValid());
    EXPECT_EQ(plain.getPixelAt(0, 0), faceart::kUp);

    EXPECT_EQ(art->spriteImage(Face::receiver, "k", "up", 1).getWidth(), 7) << "set 1 is the 3.3x set";
    EXPECT_FALSE(art->spriteImage(Face::receiver, "K", "up", 0).isValid()) << "names compare exactly";
    EXPECT_FALSE(art->spriteImage(Face::receiver, "ghost", "up", 0).isValid());
    // 20 design units at 3.3x are 66 pixels.
    EXPECT_EQ(art->panelImage(Face::receiver, 1).getWidth(), 66);
}
} // namespace

namespace
{
// Each entry lacks something: a height, a size, an origin's second number, or the right type
// altogether. None of this is an art failure.
TEST(FaceArtShortNumbers, MissingNumbersReadAsZero)
{
    faceart::TempArtFolder folder;
    folder.writeText("receiver/face.json",
                     "{\"face_design_units\": [280], \"layout_design_units\": {"
                     "\"keys\": {\"a\": {\"cx\": 5}, \"b\": 7}, \"wells\": {\"w\": [1, 2], \"v\": 3}},"
                     " \"files\": [{\"file\": \"a.png\", \"key\": \"a\", \"state\": \"up\","
                     " \"origin_px\": [3], \"size_px\": \"wide\"}]}");
    // The other two faces are loaded from the same folder, and an empty object is enough for them.
    for (const auto* face : {"open", "collapsed"})
        folder.writeText(juce::String(face) + "/face.json", "{}");
    // The picture is written before the manifest, which lists the files it finds on disk at that
    // moment.
    folder.writePicture("receiver/a.png", 2, 2, juce::Colours::red);
    folder.writeManifest();

    const auto art = folder.load();
    EXPECT_EQ(art->errorText(), "");
    EXPECT_EQ(art->designSize(Face::receiver), juce::Point<float>(280.0f, 280.0f))
        << "a design size without a height is no size: the face's known size stands in";
    // Key "b" is a bare number instead of an object, yet it still counts as a key.
    ASSERT_EQ(art->keyBoxes(Face::receiver).size(), 2u);
    EXPECT_EQ(art->keyBoxes(Face::receiver)[0].box, juce::Rectangle<float>(5.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_EQ(art->well(Face::receiver, "w"), juce::Rectangle<float>(1.0f, 2.0f, 0.0f, 0.0f));
    EXPECT_EQ(art->well(Face::receiver, "v"), juce::Rectangle<float>());
    // The origin [3] gives x = 3 and y = 0, and the text "wide" gives a size of 0 by 0.
    EXPECT_EQ(FaceArtTestSeam::sprites(*art, Face::receiver).front().rect[0], juce::Rectangle<int>(3, 0, 0, 0));
}
} // namespace

namespace
{
// Numbers in "face.json" that would ask for pictures too large to allocate, or that are not numbers a picture can
// have: each is an art failure that names the number and its file, and the face draws the reason.
struct NumberOutOfBounds
{
    const char* what;
    // Text that must occur in the tiny art's "face.json" exactly as written, spaces included.
    const char* from;
    const char* to;
    // How the error text refers to the number: a property name, or a path such as "keys/sq" or
    // "files/over2.png".
    const char* named;
};

// 2000000000 still fits a 32-bit int, but the area of such a picture does not; 1e300 does not fit
// any integer type, so it has to be judged before it is converted.
const NumberOutOfBounds numbersOutOfBounds[] = {
    {"a design size of 100000", "\"face_design_units\": [20, 20]", "\"face_design_units\": [100000, 100000]",
     "face_design_units"},
    {"a negative design size", "\"face_design_units\": [20, 20]", "\"face_design_units\": [20, -20]",
     "face_design_units"},
    {"a sprite size of 2e9", "\"size_px\": [5, 5]", "\"size_px\": [2000000000, 2000000000]", "files/k_up2.png"},
    {"a sprite origin of -2e9", "\"origin_px\": [30, 30]", "\"origin_px\": [-2000000000, 30]", "files/lamp_dim2.png"},
    {"a sprite size beyond any integer", "\"size_px\": [4, 4]", "\"size_px\": [1e300, 4]", "files/over2.png"},
    {"a key a million units wide", "\"cx\": 10, \"cy\": 12, \"size\": 4", "\"cx\": 10, \"cy\": 12, \"size\": 1e6",
     "keys/sq"},
    {"a well at a million units", "\"entry\": [5, 6, 7, 8]", "\"entry\": [5, 6, 1e6, 8]", "wells/entry"},
};

class FaceArtNumbersOutOfBounds : public ::testing::TestWithParam<NumberOutOfBounds>
{
};

TEST_P(FaceArtNumbersOutOfBounds, AreAnArtFailureNamingTheNumberNeverACrash)
{
    faceart::TempArtFolder folder;
    faceart::writeTinyArt(folder);
    const auto json = folder.root.getChildFile("receiver/face.json");
    const auto text = json.loadFileAsString();
    // If the tiny art's text changed, the replacement below would do nothing and the art would
    // load normally; this check points to the real cause.
    ASSERT_TRUE(text.contains(GetParam().from));
    // The manifest needs no rewrite, since it lists only pictures.
    folder.writeText("receiver/face.json", text.replace(GetParam().from, GetParam().to));

    const auto art = folder.load();
    EXPECT_EQ(art->errorText(), "the face art has a number out of bounds (" + juce::String(GetParam().named) + " in " +
                                    json.getFullPathName() + ")");
    EXPECT_EQ(art->designSize(Face::receiver), juce::Point<float>(280.0f, 280.0f)) << "the known size stands in";
    // With the known size standing in, the pictures are 280, 616 and 924 pixels wide. Asking for
    // key k must be harmless, and the corner shows the plain ground.
    for (const auto scale : {1.0, 2.2, 3.3})
    {
        const auto picture = faceart::drawAt(*art, Face::receiver, {{"k", faceart::state("up")}}, scale);
        EXPECT_EQ(picture.getPixelAt(1, 1), quorvel::FaceArt::kGround) << "scale " << scale;
    }
}

INSTANTIATE_TEST_SUITE_P(Numbers, FaceArtNumbersOutOfBounds, ::testing::ValuesIn(numbersOutOfBounds),
                         [](const auto& info)
                         {
                             // Dropping the other characters must keep the names unique: "a sprite
                             // origin of -2e9" loses its minus sign but still differs from "a
                             // sprite size of 2e9".
                             return juce::String(info.param.what)
                                 .retainCharacters("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ")
                                 .replace(" ", "_")
                                 .toStdString();
                         });
} // namespace
