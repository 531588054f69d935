#pragma once

#include "helpers/FaceArtTestSeam.h"

#include <juce_cryptography/juce_cryptography.h>

// Art folders for the face-art tests: a copy of the shipped art, or a tiny hand-made art whose pixels the tests
// know. Each folder is deleted when its owner goes.
namespace faceart
{
using Face = quorvel::FaceArt::Face;
using States = std::map<juce::String, quorvel::FaceArt::KeyState>;

class TempArtFolder
{
public:
    TempArtFolder()
        : root(juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("faceart-test", ""))
    {
        root.createDirectory();
    }
    ~TempArtFolder() { root.deleteRecursively(); }

    TempArtFolder(const TempArtFolder&) = delete;
    TempArtFolder& operator=(const TempArtFolder&) = delete;

    void copyShippedArt() const { juce::File(TAVLO_SOURCE_DIR "/resources/face").copyDirectoryTo(root); }

    void writeText(const juce::String& path, const juce::String& text) const
    {
        const auto file = root.getChildFile(path);
        file.getParentDirectory().createDirectory();
        file.replaceWithText(text, false, false, "\n");
    }

    void writePicture(const juce::String& path, int width, int height, juce::Colour colour) const
    {
        juce::Image image(juce::Image::ARGB, width, height, true);
        image.clear(image.getBounds(), colour);
        const auto file = root.getChildFile(path);
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::FileOutputStream out(file);
        juce::PNGImageFormat().writeImageToStream(image, out);
    }

    /** Lists every picture below the folder in "MANIFEST.sha256". */
    void writeManifest() const
    {
        juce::String text;
        for (const auto& file : root.findChildFiles(juce::File::findFiles, true, "*.png"))
            text << juce::SHA256(file).toHexString() << "  assets/face/" << file.getRelativePathFrom(root) << "\n";
        writeText("MANIFEST.sha256", text);
    }

    std::unique_ptr<quorvel::FaceArt> load() const { return quorvel::FaceArtTestSeam::load(root); }

    const juce::File root;
};

/** Draws a face into a fresh picture at a device scale, as a component shown at that scale would. */
inline juce::Image drawAt(quorvel::FaceArt& art, Face face, const States& states, double scale)
{
    const auto size = art.designSize(face);
    juce::Image target(juce::Image::ARGB, juce::jmax(1, juce::roundToInt(size.x * scale)),
                       juce::jmax(1, juce::roundToInt(size.y * scale)), true);
    juce::Graphics g(target);
    g.addTransform(juce::AffineTransform::scale(static_cast<float>(scale)));
    art.draw(g, face, states);
    return target;
}

inline quorvel::FaceArt::KeyState state(const juce::String& name, float mix = 1.0f, float dy = 0.0f,
                                        const juce::String& under = {})
{
    return {name, mix, dy, under};
}
} // namespace faceart
