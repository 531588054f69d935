#include <TavloLook.h>
#include <gtest/gtest.h>

TEST(BuildLine, IsTheVersionWithoutTrailingSpace)
{
    EXPECT_EQ(quorvel::ui::buildLine(), juce::String("2.0.2"));
}
