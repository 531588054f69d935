/*
 * Checks that a lossy file is staged only after the user agrees, and that a lossless one is staged
 * at once. A look-and-feel installed as the default catches the alert box as it is built, so a
 * test can read its text and end its modal state with a chosen result. Box and answer both arrive
 * through the message loop, so the tests pump until the effect shows.
 */
#include "PanelFixture.h"

using paneltest::PanelHarness;
using paneltest::pumpUntil;

namespace
{
// Records the alert boxes the panel asks for, and keeps the last one so the test can answer it.
class RecordingLook : public juce::LookAndFeel_V4
{
public:
    // JUCE asks the current look-and-feel to build each alert box. The arguments are recorded, and
    // the base class still builds a real window that can be answered.
    juce::AlertWindow* createAlertWindow(const juce::String& title, const juce::String& message,
                                         const juce::String& button1, const juce::String& button2,
                                         const juce::String& button3, juce::MessageBoxIconType icon, int numButtons,
                                         juce::Component* associated) override
    {
        this->title = title;
        this->message = message;
        buttons = {button1, button2};
        iconType = icon;
        window = juce::LookAndFeel_V4::createAlertWindow(title, message, button1, button2, button3, icon, numButtons,
                                                         associated);
        return window;
    }

    juce::String title, message;
    juce::StringArray buttons;
    juce::MessageBoxIconType iconType = juce::MessageBoxIconType::WarningIcon;
    // Turns null by itself when the box is deleted, which is how TearDown knows that it is gone.
    juce::Component::SafePointer<juce::AlertWindow> window;
};
} // namespace

class LossyPromptTest : public PanelHarness
{
protected:
    void SetUp() override
    {
        PanelHarness::SetUp();
        // The look must be in place before a test calls stage(), or the box would be built without
        // being recorded.
        juce::LookAndFeel::setDefaultLookAndFeel(&look);
    }

    void TearDown() override
    {
        // A box left open by a failed test is closed first and given up to a second to go. Only
        // then is the default look withdrawn, because the look is a member here and must not be
        // destroyed while still in use.
        if (look.window != nullptr)
            look.window->exitModalState(0);
        panel->chooser.reset();
        pumpUntil([this] { return look.window == nullptr; }, 1000);
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        PanelHarness::TearDown();
    }

    RecordingLook look;
};

TEST_F(LossyPromptTest, AsksBeforeALossyFileAndYesStagesIt)
{
    struct Case
    {
        const char* fileName;
        const char* title;
    };
    const Case cases[] = {
        {"demo.mp3", "you're uploading an mp3"},
        {"demo.M4A", "you're uploading an aac"},
        {"demo.aac", "you're uploading an aac"},
    };
    for (const auto& c : cases)
    {
        const auto file = folder.getFile().getChildFile(c.fileName);
        // The content is plain text, so the prompt here rests on the file name.
        file.replaceWithText("not really audio");
        // Forgets the previous row's box, which would otherwise satisfy the wait below at once.
        look.window = nullptr;
        panel->stage(file);
        ASSERT_TRUE(pumpUntil([this] { return look.window != nullptr; })) << c.fileName;
        EXPECT_EQ(look.title, c.title);
        EXPECT_EQ(look.message, "it's not 2010, do you have a better quality file, or shall we just go with this?");
        EXPECT_EQ(look.iconType, juce::MessageBoxIconType::NoIcon);
        // Compared with this row's file and not with an empty one, since the previous row's file
        // is still staged.
        EXPECT_NE(panel->staged, file) << "nothing is staged before the answer";

        // Result 1 is the yes answer. Staging follows once the loop has delivered it, hence the
        // wait.
        look.window->exitModalState(1);
        ASSERT_TRUE(pumpUntil([&] { return panel->staged == file; })) << c.fileName;
        EXPECT_TRUE(panel->uploadPending) << "signed out, so the upload waits";
    }
}

TEST_F(LossyPromptTest, NoOpensTheFileDialogAgain)
{
    const auto file = folder.getFile().getChildFile("demo.mp3");
    file.replaceWithText("not really audio");
    panel->stage(file);
    ASSERT_TRUE(pumpUntil([this] { return look.window != nullptr; }));
    // Result 0 is the no answer. A chooser that exists again is the sign that the dialog was
    // reopened.
    look.window->exitModalState(0);
    ASSERT_TRUE(pumpUntil([this] { return panel->chooser != nullptr; }));
    EXPECT_EQ(panel->staged, juce::File());
}

TEST_F(LossyPromptTest, LosslessFileIsStagedWithoutAsking)
{
    const auto file = audioFile("straight.wav");
    panel->stage(file);
    // No pumping is needed: a lossless file is staged before stage() returns.
    EXPECT_EQ(panel->staged, file);
    EXPECT_EQ(look.window, nullptr);
}
