/*
 * Checks how favourites are added to and refreshed in the GTK bookmarks file, where each line
 * holds a URI and, after a space, an optional label. The tests work in a temporary settings home
 * and compare the whole list of lines, so a lost, repeated or reordered entry shows.
 */
#include <helpers/TempSettings.h>
#include <platform/Sidebar.h>

#include <gtest/gtest.h>

class Sidebar : public ::testing::Test
{
protected:
    juce::File bookmarks() const { return settingsHome.configHome().getChildFile("gtk-3.0/bookmarks"); }
    juce::StringArray lines() const { return juce::StringArray::fromLines(bookmarks().loadFileAsString().trim()); }

    tavlotest::TempSettings settingsHome;
    // The space in the name has to be written as %20, since a plain one would begin the label.
    // This member is built from settingsHome and must stay declared after it.
    juce::File music = settingsHome.configHome().getChildFile("My Music");
};

TEST_F(Sidebar, AddAppendsTheFolderOnceAndKeepsOtherFavourites)
{
    const auto folder = music.getChildFile("tavlo");
    ASSERT_TRUE(folder.createDirectory());
    ASSERT_TRUE(bookmarks().getParentDirectory().createDirectory());
    bookmarks().replaceWithText("file:///srv/projects Projects\nsftp://studio/share\n");

    EXPECT_TRUE(quorvelAddToFinderSidebar(folder.getFullPathName()));
    // Adding the same folder again counts as success but must not add a second line.
    EXPECT_TRUE(quorvelAddToFinderSidebar(folder.getFullPathName()));

    EXPECT_EQ(lines(),
              juce::StringArray(juce::String("file:///srv/projects Projects"), juce::String("sftp://studio/share"),
                                "file://" + music.getFullPathName().replace(" ", "%20") + "/tavlo"));
    EXPECT_FALSE(quorvelAddToFinderSidebar("relative/tavlo"));
}

TEST_F(Sidebar, RefreshPointsFavouritesOfTheMovedFolderAtItsNewName)
{
    const auto fresh = music.getChildFile("tavlo");
    const auto old = music.getChildFile("Verdane");
    ASSERT_TRUE(fresh.createDirectory());
    ASSERT_TRUE(fresh.createSymbolicLink(old, true));
    const auto prefix = "file://" + music.getFullPathName().replace(" ", "%20");
    ASSERT_TRUE(bookmarks().getParentDirectory().createDirectory());
    bookmarks().replaceWithText(prefix + "/Verdane\n" + prefix + "/Verdane tavlo\n" + prefix + "/Other\n");

    EXPECT_TRUE(quorvelRefreshSidebarFor(fresh.getFullPathName()));

    EXPECT_EQ(lines(), juce::StringArray(prefix + "/tavlo", prefix + "/Verdane tavlo", prefix + "/Other"));
}

TEST_F(Sidebar, RefreshWithoutFavouritesChangesNothing)
{
    // Neither the folder nor the bookmarks file exists here: having nothing to refresh is a
    // success, and the file must not be created.
    EXPECT_TRUE(quorvelRefreshSidebarFor(music.getChildFile("tavlo").getFullPathName()));
    EXPECT_FALSE(bookmarks().exists());
}
