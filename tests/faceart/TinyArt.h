/*
 * Builds a small but complete art folder: a face.json for each of the three faces, single-colour
 * pictures for the receiver, and the manifest last. The JSON text and the picture calls are two
 * separate lists that have to agree on file names and sizes. The receiver's list also holds less
 * regular entries, such as a context, an empty scale and a reference line, so that tests can see
 * how the reader treats them.
 */
#pragma once

#include "FaceArtFolders.h"

// A tiny receiver face of 20 x 20 design units whose pictures are single colours, so a test can tell from a
// pixel which picture lies there. The other two faces are bare. Positions are in pixels of each set.
namespace faceart
{
// Three colours serve two keys each: kUp for "k" and "c", kOver for "over" and "c", kAlone for "n"
// and "ghost". For these a test has to look at the place as well as the colour.
const juce::Colour kPanel(100, 100, 100);
const juce::Colour kUp(200, 0, 0);
const juce::Colour kPressed(0, 0, 200);
const juce::Colour kDim(40, 40, 0);
const juce::Colour kBright(250, 250, 0);
const juce::Colour kOver(0, 200, 0);
const juce::Colour kNextToPressed(0, 120, 120);
const juce::Colour kAlone(255, 255, 255);

inline juce::String tinyFiles()
{
    // Makes one entry for a square picture. The extra text goes in as raw JSON before the closing
    // brace, so it must begin with a comma. Nothing is escaped, so names must not hold quotes or
    // backslashes.
    const auto entry = [](const juce::String& file, const juce::String& scale, int x, int y, int size,
                          const juce::String& key, const juce::String& state, const juce::String& extra = {})
    {
        return "{\"file\": \"" + file + "\", \"scale\": \"" + scale + "\", \"origin_px\": [" + juce::String(x) + ", " +
               juce::String(y) + "], \"size_px\": [" + juce::String(size) + ", " + juce::String(size) +
               "], \"key\": \"" + key + "\", \"state\": \"" + state + "\"" + extra + "}";
    };
    // "over" overlaps "k", so the drawing order shows: in the 2.2x set "k" covers pixels 5 to 9
    // and "over" 8 to 11, so both lie on 8 and 9. The two "n" entries share key, state and place
    // and differ only in the neighbour they ask for. The "c" entries differ in context and lie
    // side by side, at x 0 and x 2.
    juce::StringArray files{
        "{\"file\": \"panel2.png\", \"scale\": \"2.2x\", \"role\": \"panel\"}",
        "{\"file\": \"panel3.png\", \"role\": \"panel\", \"scale\": \"3.3x\"}",
        entry("k_up2.png", "2.2x", 5, 5, 5, "k", "up"),
        entry("k_up3.png", "3.3x", 8, 8, 7, "k", "up"),
        entry("k_pressed2.png", "", 5, 5, 5, "k", "pressed"),
        entry("k_pressed3.png", "3.3x", 8, 8, 7, "k", "pressed"),
        entry("over2.png", "2.2x", 8, 8, 4, "over", "up"),
        entry("over3.png", "3.3x", 12, 12, 6, "over", "up"),
        entry("lamp_dim2.png", "2.2x", 30, 30, 6, "lamp", "dim"),
        entry("lamp_dim3.png", "3.3x", 45, 45, 9, "lamp", "dim"),
        entry("lamp_bright2.png", "2.2x", 30, 30, 6, "lamp", "bright"),
        entry("lamp_bright3.png", "3.3x", 45, 45, 9, "lamp", "bright"),
        entry("n_next2.png", "2.2x", 20, 4, 4, "n", "on",
              ", \"context\": \"next\", \"neighbour\": \"k\", \"neighbour_state\": \"pressed\""),
        entry("n_alone2.png", "2.2x", 20, 4, 4, "n", "on"),
        entry("ghost_ref_line_2.png", "2.2x", 0, 0, 4, "ghost", "up"),
        entry("c_menu2.png", "2.2x", 0, 40, 2, "c", "up", ", \"context\": \"menu\""),
        entry("c_plain2.png", "2.2x", 2, 40, 2, "c", "up", ", \"context\": \"\""),
    };
    return "[" + files.joinIntoString(",\n") + "]";
}

/** Writes the tiny art with its manifest into the folder. */
inline void writeTinyArt(const TempArtFolder& art)
{
    // "sq" gives only a size, where "k" also gives a width and a height. "glass" is listed twice
    // with different boxes, so a test can tell which one the reader keeps.
    art.writeText("receiver/face.json",
                  "{\"face_design_units\": [20, 20], \"layout_design_units\": {"
                  "\"keys\": {\"k\": {\"cx\": 3, \"cy\": 3, \"w\": 2, \"h\": 2, \"size\": 9, \"kind\": \"key\"},"
                  " \"sq\": {\"cx\": 10, \"cy\": 12, \"size\": 4}},"
                  " \"wells\": {\"glass\": [1, 2, 3, 4], \"entry\": [5, 6, 7, 8], \"glass\": [2, 3, 4, 5]},"
                  " \"trim_slots\": [1, 2]},"
                  " \"files\": " +
                      tinyFiles() + "}");
    // Both faces still need a face.json, since one that is missing is an error for the whole art.
    for (const auto* face : {"open", "collapsed"})
        art.writeText(juce::String(face) + "/face.json", "{\"face_design_units\": [10, 10], \"files\": []}");

    // The panel's side is 20 units times the scale: 44 pixels at 2.2 and 66 at 3.3. The sizes
    // below repeat the "size_px" of their entries and have to change with them.
    art.writePicture("receiver/panel2.png", 44, 44, kPanel);
    art.writePicture("receiver/panel3.png", 66, 66, kPanel);
    art.writePicture("receiver/k_up2.png", 5, 5, kUp);
    art.writePicture("receiver/k_up3.png", 7, 7, kUp);
    art.writePicture("receiver/k_pressed2.png", 5, 5, kPressed);
    art.writePicture("receiver/k_pressed3.png", 7, 7, kPressed);
    art.writePicture("receiver/over2.png", 4, 4, kOver);
    art.writePicture("receiver/over3.png", 6, 6, kOver);
    art.writePicture("receiver/lamp_dim2.png", 6, 6, kDim);
    art.writePicture("receiver/lamp_dim3.png", 9, 9, kDim);
    art.writePicture("receiver/lamp_bright2.png", 6, 6, kBright);
    art.writePicture("receiver/lamp_bright3.png", 9, 9, kBright);
    art.writePicture("receiver/n_next2.png", 4, 4, kNextToPressed);
    art.writePicture("receiver/n_alone2.png", 4, 4, kAlone);
    art.writePicture("receiver/ghost_ref_line_2.png", 4, 4, kAlone);
    art.writePicture("receiver/c_menu2.png", 2, 2, kOver);
    art.writePicture("receiver/c_plain2.png", 2, 2, kUp);
    // Comes last, when every picture and face.json is in place.
    art.writeManifest();
}
} // namespace faceart
