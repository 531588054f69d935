/*
 * Each table entry copies the shipped art into a temporary folder, damages it in one way, loads it
 * and compares the whole error text with the expected one. The damage and the expected text are
 * functions, because the folder's path is known only while the test runs. The manifest is left as
 * copied unless the damage itself edits it, so its digests still describe the undamaged pictures.
 * A last test breaks one face and checks what the loaded art still answers for another, down to
 * the pixels of the message.
 */
#include "FaceArtFolders.h"

#include <gtest/gtest.h>

#include <functional>

// What the art's check reports for damaged copies of the shipped art: the first failing line wins, and the
// text is what every face then shows in place of the art.
namespace
{
using faceart::Face;
using faceart::TempArtFolder;

// Relative to the art's root. The manifest lists the same file below "assets/face/", while the
// error texts give it without that prefix.
const juce::String header = "receiver/keys/header_up@2.2x.png";

// Gives the whole line: digest, two spaces, prefixed path. The "/" before the path makes the match
// start at a folder name, so a path that merely ends in the same letters is not taken. An unlisted
// path gives an empty string.
juce::String manifestLine(const TempArtFolder& art, const juce::String& path)
{
    juce::StringArray lines;
    lines.addLines(art.root.getChildFile("MANIFEST.sha256").loadFileAsString());
    for (const auto& line : lines)
        if (line.endsWith("/" + path))
            return line;
    return {};
}

// The path has to be listed, since the text searched for is the line that manifestLine finds. Line
// ends are not part of that text and stay as they are.
void replaceManifestLine(const TempArtFolder& art, const juce::String& path, const juce::String& replacement)
{
    const auto manifest = art.root.getChildFile("MANIFEST.sha256");
    manifest.replaceWithText(manifest.loadFileAsString().replace(manifestLine(art, path), replacement));
}

struct ManifestCase
{
    const char* name;
    // Runs after the copy and before the load, so it sees complete art.
    std::function<void(const TempArtFolder&)> damage;
    // Gets the root because the messages about face.json and the manifest hold a full path, which
    // differs for each temporary folder. An empty result means that the art must load without an
    // error.
    std::function<juce::String(const juce::File& root)> expectedError;
};

// The first entry is the control: with no damage the error must be empty, so the errors below come
// from the damage alone.
const ManifestCase manifestCases[] = {
    {"shipped art as it is", [](const TempArtFolder&) {}, [](const juce::File&) { return juce::String(); }},
    {"manifest with CR line ends",
     [](const TempArtFolder& art)
     {
         // Each line feed becomes a lone carriage return. A reader that split only at line feeds
         // would see the manifest as one long line; the expected empty error shows that these line
         // ends are accepted.
         const auto manifest = art.root.getChildFile("MANIFEST.sha256");
         manifest.replaceWithText(manifest.loadFileAsString().replace("\n", "\r"));
     },
     [](const juce::File&) { return juce::String(); }},
    {"open face's face.json missing",
     [](const TempArtFolder& art) { art.root.getChildFile("open/face.json").deleteFile(); },
     [](const juce::File& root)
     { return "the face art is missing (" + root.getChildFile("open/face.json").getFullPathName() + ")"; }},
    {"receiver's face.json not JSON",
     [](const TempArtFolder& art) { art.writeText("receiver/face.json", "{ not json"); },
     [](const juce::File& root)
     { return "the face art is missing (" + root.getChildFile("receiver/face.json").getFullPathName() + ")"; }},
    {"no face folders, the last face named",
     [](const TempArtFolder& art)
     {
         // All three face.json files go, yet the expected text names only the receiver's: there is
         // one message for the whole art, not a list.
         for (const auto* folder : {"open", "collapsed", "receiver"})
             art.root.getChildFile(folder).deleteRecursively();
     },
     [](const juce::File& root)
     { return "the face art is missing (" + root.getChildFile("receiver/face.json").getFullPathName() + ")"; }},
    {"blank manifest", [](const TempArtFolder& art) { art.writeText("MANIFEST.sha256", "\n   \n\r\n\t\n"); },
     [](const juce::File& root)
     { return "the face art's manifest is missing (" + root.getChildFile("MANIFEST.sha256").getFullPathName() + ")"; }},
    {"no manifest", [](const TempArtFolder& art) { art.root.getChildFile("MANIFEST.sha256").deleteFile(); },
     [](const juce::File& root)
     { return "the face art's manifest is missing (" + root.getChildFile("MANIFEST.sha256").getFullPathName() + ")"; }},
    {"upper-case digest",
     [](const TempArtFolder& art)
     {
         // Splits the line at the two spaces and changes only the digest, so "ab12  path" becomes
         // "AB12  path". The picture is untouched, so the expected error shows that digests are
         // compared as text, case included.
         const auto line = manifestLine(art, header);
         replaceManifestLine(art, header,
                             line.upToFirstOccurrenceOf("  ", false, false).toUpperCase() + "  " +
                                 line.fromFirstOccurrenceOf("  ", false, false));
     },
     [](const juce::File&) { return "a picture of the face is not the signed-off one: " + header; }},
    {"picture missing", [](const TempArtFolder& art) { art.root.getChildFile(header).deleteFile(); },
     [](const juce::File&) { return "a picture of the face is missing: " + header; }},
    {"picture altered", [](const TempArtFolder& art) { art.root.getChildFile(header).appendText(" "); },
     [](const juce::File&) { return "a picture of the face is not the signed-off one: " + header; }},
    {"line without the art prefix",
     [](const TempArtFolder& art)
     { replaceManifestLine(art, header, manifestLine(art, header).replace("assets/face/", "elsewhere/")); },
     [](const juce::File&) { return juce::String("a picture of the face is missing: "); }},
    {"a _ref_line_ picture listed but altered",
     [](const TempArtFolder& art)
     {
         // The reader skips reference lines as pictures, but a listed file is checked like any other.
         art.writePicture("receiver/keys/header_ref_line_@2.2x.png", 4, 4, juce::Colours::red);
         const auto path = juce::String("receiver/keys/header_ref_line_@2.2x.png");
         const auto manifest = art.root.getChildFile("MANIFEST.sha256");
         // The line goes after the shipped ones, so it is reported only if those pass. It has the
         // 64 characters of a SHA-256 digest in hex, but the digest was not worked out from the
         // picture just written.
         manifest.appendText(juce::String::repeatedString("0", 64) + "  assets/face/" + path + "\n");
     },
     [](const juce::File&) {
         return juce::String(
             "a picture of the face is not the signed-off one: receiver/keys/header_ref_line_@2.2x.png");
     }},
};

class ManifestCheck : public ::testing::TestWithParam<ManifestCase>
{
};

// The damage must come between the copy and the load: before the copy there is nothing to damage,
// and after the load it would no longer be what the check read.
TEST_P(ManifestCheck, ReportsTheFirstFault)
{
    TempArtFolder art;
    art.copyShippedArt();
    GetParam().damage(art);

    const auto loaded = art.load();
    EXPECT_EQ(loaded->errorText(), GetParam().expectedError(art.root));
}

INSTANTIATE_TEST_SUITE_P(FaceArt, ManifestCheck, ::testing::ValuesIn(manifestCases),
                         [](const auto& each)
                         {
                             // GoogleTest accepts only letters, digits and underscores here, so
                             // "open face's face.json missing" becomes
                             // "open_faces_facejson_missing". Two entries must not shrink to the
                             // same name.
                             return juce::String(each.param.name)
                                 .retainCharacters("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ")
                                 .replace(" ", "_")
                                 .toStdString();
                         });

TEST(FaceArtFailure, AFailedFaceLeavesTheOthersLoadedAndEveryFaceShowsTheReason)
{
    TempArtFolder art;
    art.copyShippedArt();
    // Only the open face is damaged. The receiver's own files are whole, so the pictures it
    // refuses below are refused because of the other face's error.
    art.root.getChildFile("open/face.json").deleteFile();
    const auto loaded = art.load();

    // The receiver face still answers its layout, but gives no pictures and draws the reason on the ground.
    EXPECT_EQ(loaded->designSize(Face::receiver), juce::Point<float>(280.0f, 280.0f));
    EXPECT_FALSE(loaded->well(Face::receiver, "glass").isEmpty());
    EXPECT_FALSE(loaded->panelImage(Face::receiver, 0).isValid());
    EXPECT_FALSE(loaded->spriteImage(Face::receiver, "header", "up", 1).isValid());
    EXPECT_EQ(loaded->designSize(Face::open), juce::Point<float>(280.0f, 270.0f)) << "the open face's known size";

    const auto picture = faceart::drawAt(*loaded, Face::receiver, {{"header", faceart::state("up")}}, 1.0);
    EXPECT_EQ(picture.getPixelAt(2, 2), quorvel::FaceArt::kGround);
    EXPECT_EQ(picture.getPixelAt(140, 90), quorvel::FaceArt::kGround) << "no art where the glass would be";
    // Counts dark pixels from 20 to 259 both ways, which leaves out the rim of the 280 x 280 face.
    // This tells ink from ground only while the ground is brighter than 0.5. The loop must stay
    // inside the picture, because JUCE gives transparent black for points outside it and they
    // would count as ink.
    auto inkPixels = 0;
    for (int y = 20; y < 260; ++y)
        for (int x = 20; x < 260; ++x)
            inkPixels += picture.getPixelAt(x, y).getBrightness() < 0.5f ? 1 : 0;
    EXPECT_GT(inkPixels, 50) << "the reason is written in black";
}
} // namespace
