#include <TavloLook.h>
#include <gtest/gtest.h>

// The version shown is the one in the VERSION file, the only place it is written.
TEST(BuildLine, IsTheVersionFileWithoutTrailingSpace)
{
    const auto versionFile = juce::File(TAVLO_SOURCE_DIR).getChildFile("VERSION");
    const auto version = juce::StringArray::fromLines(versionFile.loadFileAsString())[0].trim();
    ASSERT_TRUE(version.isNotEmpty());
    EXPECT_EQ(quorvel::ui::buildLine(), version);
}
