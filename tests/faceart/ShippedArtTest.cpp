/*
 * Loads the art straight from the source tree and holds it against the constants in the layout
 * header. One table gathers the three faces' sizes, keys and wells, and the first two tests walk
 * it: one compares positions, the other the pixel size of each picture in both sets. A third test
 * asks for single pictures by key and state. The last one takes the application's way in, the
 * shared instance, from several threads at once.
 */
#include "FaceArtFolders.h"

#include "helpers/ScopedEnvironment.h"
#include <FaceLayout.h>

#include <gtest/gtest.h>

#include <thread>

// The art that ships: it passes its own check, places every key and well where the face's layout says, and
// holds every picture that the receiver's screens ask for, at the size "face.json" gives.
namespace
{
using faceart::Face;
namespace layout = quorvel::facelayout;

// The macro has to be a string literal, as it is joined to the path at compile time. This is the
// real folder and not a copy, so no test here may write to it.
const juce::File shippedRoot(TAVLO_SOURCE_DIR "/resources/face");

// Turns a layout box into JUCE's type so that the two can be compared directly. The comparison is
// exact, with no tolerance.
juce::Rectangle<float> rect(const layout::Box& b)
{
    return {b.x, b.y, b.w, b.h};
}

// The layout keeps each face in its own namespace with arrays of its own length. Copying them into
// vectors gives one type that a loop can walk.
struct FaceLayoutCase
{
    Face face;
    float width, height;
    std::vector<layout::Key> keys;
    std::vector<layout::Well> wells;
};

// The loops below see only the faces listed here, so a face added to the layout needs an entry
// too.
const std::vector<FaceLayoutCase> layouts{
    {Face::open,
     layout::open::width,
     layout::open::height,
     {std::begin(layout::open::keys), std::end(layout::open::keys)},
     {std::begin(layout::open::wells), std::end(layout::open::wells)}},
    {Face::collapsed,
     layout::collapsed::width,
     layout::collapsed::height,
     {std::begin(layout::collapsed::keys), std::end(layout::collapsed::keys)},
     {std::begin(layout::collapsed::wells), std::end(layout::collapsed::wells)}},
    {Face::receiver,
     layout::receiver::width,
     layout::receiver::height,
     {std::begin(layout::receiver::keys), std::end(layout::receiver::keys)},
     {std::begin(layout::receiver::wells), std::end(layout::receiver::wells)}},
};

TEST(ShippedFaceArt, PassesItsManifestAndMatchesTheLayout)
{
    const auto art = quorvel::FaceArtTestSeam::load(shippedRoot);
    // Stops here when the art fails its check, so the reason is shown instead of a long list of
    // mismatches that follow from it.
    ASSERT_EQ(art->errorText(), "");

    for (const auto& expected : layouts)
    {
        SCOPED_TRACE(static_cast<int>(expected.face));
        EXPECT_EQ(art->designSize(expected.face), juce::Point<float>(expected.width, expected.height));
        for (const auto& well : expected.wells)
            EXPECT_EQ(art->well(expected.face, well.name), rect(well.box)) << well.name;
        const auto& boxes = art->keyBoxes(expected.face);
        // The loop uses one index for both lists, so the counts must agree before it starts. Keys
        // are compared by position, which makes their order count; wells are looked up by name.
        ASSERT_EQ(boxes.size(), expected.keys.size());
        for (size_t i = 0; i < boxes.size(); ++i)
        {
            EXPECT_EQ(boxes[i].name, expected.keys[i].name);
            EXPECT_EQ(boxes[i].box, rect(expected.keys[i].box()));
        }
    }
}

TEST(ShippedFaceArt, EveryPictureLoadsAtTheSizeItsFaceGives)
{
    const auto art = quorvel::FaceArtTestSeam::load(shippedRoot);
    for (const auto& expected : layouts)
        for (int set = 0; set < 2; ++set)
        {
            // Design units times this scale, rounded to whole pixels, give the panel's size: at a
            // scale of 2.2, a side of 280 units is 616 pixels.
            const auto scale = quorvel::FaceArt::kSetScale[static_cast<size_t>(set)];
            const auto panel = art->panelImage(expected.face, set);
            EXPECT_EQ(panel.getWidth(), juce::roundToInt(expected.width * scale));
            EXPECT_EQ(panel.getHeight(), juce::roundToInt(expected.height * scale));
            for (const auto& sprite : quorvel::FaceArtTestSeam::sprites(*art, expected.face))
            {
                const auto picture = art->spriteImage(expected.face, sprite.key, sprite.state, set);
                // The sprite's rectangle also holds its place on the panel, while a picture's
                // bounds start at 0, 0. Dropping the origin leaves only the size to compare.
                EXPECT_EQ(picture.getBounds(), sprite.rect[static_cast<size_t>(set)].withZeroOrigin())
                    << sprite.key << "/" << sprite.state << " in set " << set;
            }
        }
}

TEST(ShippedFaceArt, HoldsThePicturesTheScreensAskFor)
{
    const auto art = quorvel::FaceArtTestSeam::load(shippedRoot);
    struct Wanted
    {
        Face face;
        const char* key;
        const char* state;
    };
    for (const auto& wanted : {Wanted{Face::receiver, layout::keys::header, layout::states::up},
                               Wanted{Face::receiver, layout::keys::header, layout::states::pressed},
                               Wanted{Face::receiver, layout::keys::lampStream, layout::states::bright},
                               Wanted{Face::receiver, layout::keys::lampStream, layout::states::dim},
                               Wanted{Face::open, layout::keys::copyKey, layout::states::up},
                               Wanted{Face::open, layout::keys::copyKey, layout::states::pressed}})
        for (int set = 0; set < 2; ++set)
            EXPECT_TRUE(art->spriteImage(wanted.face, wanted.key, wanted.state, set).isValid())
                << wanted.key << "/" << wanted.state << " in set " << set;
}

TEST(ShippedFaceArt, OneSharedInstanceForEveryCaller)
{
    // Set before the threads start, so whichever caller comes first finds the folder, and the
    // environment does not change while they run.
    const tavlotest::ScopedEnvironment artFolder("QUORVEL_FACE_ART_DIR", shippedRoot.getFullPathName());
    // Sized before the threads start and never grown, so each thread writes its own element and no
    // lock is needed.
    std::vector<quorvel::FaceArt*> seen(4, nullptr);
    std::vector<std::thread> callers;
    for (size_t i = 0; i < seen.size(); ++i)
        callers.emplace_back([&seen, i] { seen[i] = &quorvel::FaceArt::shared(); });
    // The elements may be read only after every thread has ended.
    for (auto& caller : callers)
        caller.join();

    for (auto* art : seen)
        EXPECT_EQ(art, seen.front());
    // The error text means something only once the check has finished, so wait for it first.
    seen.front()->waitForCheck();
    EXPECT_EQ(seen.front()->errorText(), "");
}
} // namespace
