/*
 * Checks the rules behind the panel: which face it shows for a given state, how its window follows
 * that face, and what its intro, copy and settings calls report. Each test writes the panel's
 * fields directly, then asks currentFace(), calls one method or runs tick(), since the fixture has
 * stopped the timer. Nothing is painted here. Sign-in is stored in the client's settings rather
 * than in the panel, so the face depends on both objects.
 */
#include "PanelFixture.h"

#include <GlyphSizing.h>

using paneltest::PanelHarness;
using Face = HelperPanel::Face;

namespace
{
// One row of state for currentFace(). The rows fill it by position, so a field added or moved here
// shifts the meaning of every row below.
struct FaceCase
{
    const char* name;
    bool token;
    int introBeat;
    bool settingsOpen;
    const char* folder;
    bool staged;
    bool demoStaged;
    bool demoSignedIn;
    bool introActive;
    Face expected;
};

// The rows pin down which state wins when several hold: an intro page beats open settings,
// settings beat a staged file, and a missing sign-in beats a real staged file. The demo flags and
// introActive get past the sign-in check.
const FaceCase faceCases[] = {
    {"signed out", false, 0, false, "", false, false, false, false, Face::SignedOut},
    {"signed out hides the first intro beat", false, 1, false, "", false, false, false, false, Face::SignedOut},
    {"signed out with a staged file", false, 0, false, "", true, false, false, false, Face::SignedOut},
    {"snapshot intro without sign-in", false, 2, false, "", false, false, false, true, Face::Intro2},
    {"signed in, nothing staged", true, 0, false, "", false, false, false, false, Face::Idle},
    {"first intro beat", true, 1, false, "", true, false, false, false, Face::Intro1},
    {"second intro beat over settings", true, 2, true, "/music/tavlo", false, false, false, false, Face::Intro2},
    {"settings with a folder", true, 0, true, "/music/tavlo", true, false, false, false, Face::Settings},
    {"settings without a folder", true, 0, true, "", true, false, false, false, Face::SettingsEmpty},
    {"staged file", true, 0, false, "", true, false, false, false, Face::Full},
    {"demo staged counts as signed in", false, 0, false, "", false, true, false, false, Face::Full},
    {"demo signed in", false, 0, false, "", false, false, true, false, Face::Idle},
};
} // namespace

TEST_F(PanelHarness, FaceRuleFollowsSignInIntroSettingsAndStaging)
{
    const auto file = audioFile("face.wav");
    for (const auto& c : faceCases)
    {
        // An empty token counts as signed out. It is written for each row, because the client and
        // its settings carry over from the row before.
        client->writeSettings([&](juce::PropertiesFile& settings)
                              { settings.setValue("listenLaterToken", c.token ? "tok" : ""); });
        panel->introBeat = c.introBeat;
        panel->settingsOpen = c.settingsOpen;
        panel->bounceFolderPath = c.folder;
        // The file must exist on disk, since a staged file that is gone does not give the Full
        // face.
        panel->staged = c.staged ? file : juce::File();
        panel->demoStaged = c.demoStaged;
        panel->demoSignedIn = c.demoSignedIn;
        panel->introActive = c.introActive;
        EXPECT_EQ(panel->currentFace(), c.expected) << c.name;
    }
}

TEST_F(PanelHarness, StagedFileThatVanishedIsNotShown)
{
    signIn();
    // The name is never written to disk. Signing in first makes Idle the expected fallback instead
    // of SignedOut.
    panel->staged = folder.getFile().getChildFile("gone.wav");
    EXPECT_EQ(panel->currentFace(), Face::Idle);
}

TEST_F(PanelHarness, WindowFollowsTheFaceWithinOneTick)
{
    juce::Component window;
    window.addAndMakeVisible(*panel);
    window.setSize(HelperPanel::windowWidth, 100);
    tick();
    EXPECT_EQ(window.getHeight(), 312) << "signed out";
    signIn();
    tick();
    EXPECT_EQ(window.getHeight(), 292) << "idle";
    panel->settingsOpen = true;
    tick();
    EXPECT_EQ(window.getHeight(), 252) << "settings without a folder";
    EXPECT_EQ(window.getWidth(), HelperPanel::windowWidth);
    // The fixture owns the panel and it outlives this local window, so it is detached before the
    // window goes.
    window.removeChildComponent(panel.get());
}

TEST_F(PanelHarness, OutsideAWindowNothingIsResized)
{
    signIn();
    // A height of 10 is far from the idle height of 292, so a resize by the tick would show.
    panel->setSize(10, 10);
    tick();
    EXPECT_EQ(panel->getHeight(), 10);
}

TEST_F(PanelHarness, CopiedFlashLastsFortyFiveTicks)
{
    // The variable is set around this one call only, so later tests in the same process do not
    // inherit it.
    setenv("QV_HELPER_NO_CLIPBOARD", "1", 1);
    panel->copyLink();
    unsetenv("QV_HELPER_NO_CLIPBOARD");
    // The count starts at 45: after 44 ticks 1 is left, and the next tick brings it to 0.
    for (int i = 0; i < 44; ++i)
        tick();
    EXPECT_EQ(panel->copiedFlash, 1);
    tick();
    EXPECT_EQ(panel->copiedFlash, 0);
    EXPECT_EQ(panel->events, juce::StringArray{"copied"});
}

TEST_F(PanelHarness, AcceptedFilesAndLossyKinds)
{
    struct Case
    {
        const char* path;
        bool accepted;
    };
    // Only the last extension counts, in any letter case: "mix.AIF" passes, while "mix.wav.txt"
    // and the bare name "wav" do not.
    const Case cases[] = {
        {"/a/mix.wav", true}, {"/a/mix.AIF", true},      {"/a/mix.aiff", true}, {"/a/mix.Flac", true},
        {"/a/mix.mp3", true}, {"/a/mix.M4A", true},      {"/a/mix.aac", true},  {"/a/mix.ogg", false},
        {"/a/wav", false},    {"/a/mix.wav.txt", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HelperPanel::isAccepted(c.path), c.accepted) << c.path;
}

TEST_F(PanelHarness, EndIntroCallsItsHooksOnce)
{
    int seen = 0, done = 0;
    panel->onIntroSeen = [&] { ++seen; };
    panel->onIntroDone = [&] { ++done; };
    panel->endIntro(true);
    // Both counters only go up, so a sum of 0 proves that neither hook ran.
    EXPECT_EQ(seen + done, 0) << "no intro page shows";
    panel->introBeat = 2;
    // The argument decides about onIntroDone alone: false reports the intro as seen, true reports
    // it as seen and done.
    panel->endIntro(false);
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(done, 0);
    panel->introBeat = 1;
    panel->endIntro(true);
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(panel->introBeat, 0);
}

TEST_F(PanelHarness, BounceDefaultsCarryTheSettingsPin)
{
    juce::String pin;
    // The start value -1 cannot be mistaken for the index 3 if the hook is never called.
    int expiry = -1;
    panel->onBounceDefaults = [&](int idx, juce::String p, bool, bool)
    {
        expiry = idx;
        pin = p;
    };
    panel->bounceExpiryIdx = 3;
    // The leading zero shows that the pin travels as text, not as a number.
    panel->settingsPinEditor->setText("0420");
    panel->pushBounceDefaults();
    EXPECT_EQ(expiry, 3);
    EXPECT_EQ(pin, "0420");
}

TEST_F(PanelHarness, EditorsAreSetUpForTheirFields)
{
    EXPECT_FALSE(panel->settingsPinEditor->isVisible());
    panel->pinEditor->setText({});
    // Inserting at the caret runs the input filter: the letter is dropped, leaving "12345", which
    // is cut to four digits.
    panel->pinEditor->insertTextAtCaret("12a345");
    EXPECT_EQ(panel->pinEditor->getText(), "1234");
    panel->messageEditor->insertTextAtCaret(juce::String::repeatedString("m", 200));
    EXPECT_EQ(panel->messageEditor->getText().length(), 140);
    // The font is sized by its x-height: 5.758 plate units at 1.1 panel units each, about 6.334.
    EXPECT_NEAR(quorvel::ui::measureGlyphHeight(panel->nameEditor->getFont().getTypefacePtr(), "x", 0.0f) *
                    panel->nameEditor->getFont().getHeightInPoints(),
                5.758f * 1.1f, 0.01f);
}
