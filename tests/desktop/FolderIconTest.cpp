/*
 * Checks that a folder's custom icon is recorded in gvfs metadata and that the image it points to
 * exists. The result is read back with the gio command, independently of the code under test. Both
 * tests work in a temporary settings home, and the second expects failure without a session bus.
 */
#include <helpers/ScopedEnvironment.h>
#include <helpers/TempSettings.h>
#include <platform/FolderIcon.h>

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <cstdlib>

namespace
{
// Returns an empty string if the command cannot be started. The output is read to its end before
// the wait, because a child blocked on a full pipe would never finish.
juce::String run(const juce::StringArray& command)
{
    juce::ChildProcess process;
    if (!process.start(command))
        return {};
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish(10000);
    return output;
}
} // namespace

// Runs under dbus-run-session (see tests/CMakeLists.txt), which starts gvfs's metadata daemon on demand.
TEST(FolderIcon, SetsTheCustomIconThroughGvfsMetadata)
{
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
        GTEST_SKIP() << "no session bus";

    tavlotest::TempSettings home;
    const tavlotest::ScopedEnvironment data("XDG_DATA_HOME", home.configHome().getChildFile("data").getFullPathName());
    const auto folder = home.configHome().getChildFile("tavlo");
    ASSERT_TRUE(folder.createDirectory());

    const bool set = quorvelSetFolderIcon(folder.getFullPathName());
    const auto info = run({"gio", "info", "-a", "metadata::custom-icon", folder.getFullPathName()});
    // A failed call alone does not skip the test: if gio can show the metadata, the assertion
    // below reports the failure.
    if (!set && !info.contains("metadata::"))
        GTEST_SKIP() << "gvfs metadata is not available here";

    ASSERT_TRUE(set);
    const auto icon = home.configHome().getChildFile("data/icons/hicolor/256x256/apps/tavlo-uploader.png");
    EXPECT_TRUE(info.contains("metadata::custom-icon: file://" + icon.getFullPathName())) << info;
    // An image that is missing or cannot be decoded loads as a null image, whose width is 0.
    EXPECT_NE(juce::ImageFileFormat::loadFrom(icon).getWidth(), 0);
}

TEST(FolderIcon, FailsWithoutASessionBus)
{
    const tavlotest::ScopedEnvironment noBus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    tavlotest::TempSettings home;
    const auto folder = home.configHome().getChildFile("tavlo");
    ASSERT_TRUE(folder.createDirectory());
    EXPECT_FALSE(quorvelSetFolderIcon(folder.getFullPathName()));
    EXPECT_FALSE(quorvelSetFolderIcon(folder.getChildFile("missing").getFullPathName()));
}
