/*
 * Checks the text form of the tray menu: a header line with class, font and item count, then a
 * line per entry.
 */
#include <QuorvelHelperApp.h>
#include <platform/TrayMenu.h>

#include <gtest/gtest.h>

// The menu description that the menu description mode prints.
TEST(TrayMenu, DescriptionListsEachEntryWithItsIdAndTheSeparatorAsZero)
{
    const auto lines = juce::StringArray::fromLines(quorvelDescribeNativeMenu(QuorvelHelperApp::trayMenuItems()));

    EXPECT_TRUE(lines[0].matchesWildcard("class=juce::PopupMenu font=?*@?*.? items=5", false)) << lines[0];
    // Skips the header; the final empty string comes from the line break that ends the text.
    const juce::StringArray entries{lines.begin() + 1, lines.size() - 1};
    EXPECT_EQ(entries,
              juce::StringArray({"  [1] Open tavlo", "  [2] Bounce Folder Settings", "  [3] Open Studio in Browser",
                                 "  [0] (separator)", "  [5] Quit Tavlo Uploader", ""}));
}
