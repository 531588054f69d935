#pragma once

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace facetest
{
/** Compares a picture with its committed reference in tests/face/snapshots, allowing a few pixels to differ
    slightly (font rasterising between library builds). The picture is also written to the build folder for
    looking at; with QUORVEL_WRITE_SNAPSHOTS set the reference is written instead of compared. Pixels inside
    `ignored` are not compared (a text that names a folder of this run). */
inline void expectMatchesReference(const juce::Image& picture, const juce::String& name,
                                   juce::Rectangle<int> ignored = {})
{
    const auto fileName = name + ".png";
    const auto written = juce::File(TAVLO_BINARY_DIR).getChildFile("face-snapshots").getChildFile(fileName);
    const auto reference = juce::File(TAVLO_SOURCE_DIR).getChildFile("tests/face/snapshots").getChildFile(fileName);
    auto save = [&picture](const juce::File& file)
    {
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::FileOutputStream out(file);
        juce::PNGImageFormat().writeImageToStream(picture, out);
    };
    save(written);
    if (juce::SystemStats::getEnvironmentVariable("QUORVEL_WRITE_SNAPSHOTS", {}).isNotEmpty())
    {
        save(reference);
        return;
    }

    const auto expected = juce::ImageFileFormat::loadFrom(reference);
    ASSERT_TRUE(expected.isValid()) << "no reference " << reference.getFullPathName();
    ASSERT_EQ(expected.getBounds(), picture.getBounds()) << name;
    constexpr int channelTolerance = 24;
    int differing = 0;
    for (int y = 0; y < picture.getHeight(); ++y)
        for (int x = 0; x < picture.getWidth(); ++x)
        {
            if (ignored.contains(x, y))
                continue;
            const auto a = picture.getPixelAt(x, y);
            const auto b = expected.getPixelAt(x, y);
            if (std::abs(a.getRed() - b.getRed()) > channelTolerance ||
                std::abs(a.getGreen() - b.getGreen()) > channelTolerance ||
                std::abs(a.getBlue() - b.getBlue()) > channelTolerance)
                ++differing;
        }
    const auto allowed = picture.getWidth() * picture.getHeight() / 500;
    EXPECT_LE(differing, allowed) << name << " differs from its reference; see " << written.getFullPathName();
}
} // namespace facetest
