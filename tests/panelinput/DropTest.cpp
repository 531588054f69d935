#include "ShownPanel.h"

#include <sys/stat.h>

using inputtest::ShownPanel;
using Face = HelperPanel::Face;

namespace
{
// Drags files from our own XDND source onto the panel's window at the given point of the screen, as a
// file manager would; returns what the source saw ("accepted", "finished" or "refused").
juce::String dropFromXdndSource(juce::ComponentPeer& peer, juce::Point<int> screenPoint, const juce::StringArray& files)
{
    juce::StringArray command{TAVLO_XDND_SOURCE,
                              juce::String(reinterpret_cast<juce::pointer_sized_uint>(peer.getNativeHandle())),
                              juce::String(screenPoint.x), juce::String(screenPoint.y)};
    command.addArray(files);
    return paneltest::runPumping(command, 60000).trim();
}
} // namespace

TEST_F(ShownPanel, XdndDropOfOneAudioFileStagesIt)
{
    panel->demoSignedIn = true; // the face only: no token, so staging starts no upload
    const auto file = audioFile("dropped take.wav");
    layOut();
    const auto answer =
        dropFromXdndSource(*window->getPeer(), screenPointOf(panel->dropHit.getCentre()), {file.getFullPathName()});
    EXPECT_EQ(answer, "accepted\nfinished");
    ASSERT_TRUE(paneltest::pumpUntil([&] { return panel->staged == file; })) << panel->staged.getFullPathName();
    EXPECT_EQ(panel->currentFace(), Face::Full);
    EXPECT_FALSE(panel->dragOver);
    EXPECT_TRUE(panel->uploadPending) << "signed out, the upload waits for the sign-in";
}

// JUCE's X11 windows accept every XDND drag on the wire; the refusal is the panel's: a drag of two files
// finds no interested target (nothing is dropped), a non-audio file is dropped and turned away with a notice.
TEST_F(ShownPanel, XdndDropsOfTwoFilesOrANonAudioFileAreRefused)
{
    panel->demoSignedIn = true;
    const auto staged = audioFile("kept.wav");
    panel->stageNow(staged);
    const auto second = audioFile("second.wav");
    const auto text = folder.getFile().getChildFile("notes.txt");
    text.replaceWithText("not audio");
    // Named like audio, but reading either as audio never ends (a folder) or never starts (a pipe).
    const auto folderLikeAudio = folder.getFile().getChildFile("take.wav");
    ASSERT_TRUE(folderLikeAudio.createDirectory());
    const auto pipeLikeAudio = folder.getFile().getChildFile("pipe.flac");
    ASSERT_EQ(::mkfifo(pipeLikeAudio.getFullPathName().toRawUTF8(), 0600), 0);

    struct Case
    {
        const char* name;
        juce::StringArray files;
        const char* answer;
        const char* notice;
    };
    const Case cases[] = {
        {"two files", {second.getFullPathName(), staged.getFullPathName()}, "accepted\nfinished", ""},
        {"a text file, dropped where the two files were",
         {text.getFullPathName()},
         "accepted\nfinished",
         "tavlo takes wav, aiff, flac or mp3."},
        {"a folder named like audio",
         {folderLikeAudio.getFullPathName()},
         "accepted\nfinished",
         "tavlo takes wav, aiff, flac or mp3."},
        {"a pipe named like audio",
         {pipeLikeAudio.getFullPathName()},
         "accepted\nfinished",
         "tavlo takes wav, aiff, flac or mp3."},
    };
    for (const auto& c : cases)
    {
        panel->notice = {};
        layOut();
        const auto answer = dropFromXdndSource(*window->getPeer(),
                                               screenPointOf(panel->getLocalBounds().toFloat().getCentre()), c.files);
        EXPECT_EQ(answer, c.answer) << c.name;
        if (juce::String(c.notice).isNotEmpty())
        {
            EXPECT_TRUE(paneltest::pumpUntil([&] { return panel->notice == c.notice; })) << c.name;
        }
        EXPECT_EQ(panel->notice, c.notice) << c.name;
        EXPECT_EQ(panel->staged, staged) << c.name << ": the staged file stays";
        EXPECT_FALSE(panel->dragOver) << c.name;
    }
}

TEST_F(ShownPanel, DropOnTheSettingsPageStagesButKeepsThePage)
{
    panel->demoSignedIn = true;
    panel->settingsOpen = true;
    const auto file = audioFile("while settings.wav");
    layOut();
    const auto answer = dropFromXdndSource(
        *window->getPeer(), screenPointOf(panel->getLocalBounds().toFloat().getCentre()), {file.getFullPathName()});
    EXPECT_EQ(answer, "accepted\nfinished");
    ASSERT_TRUE(paneltest::pumpUntil([&] { return panel->staged == file; }));
    EXPECT_EQ(panel->currentFace(), Face::SettingsEmpty);
}
