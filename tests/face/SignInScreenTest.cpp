// The sign-in screen: its key, link and code field through its hooks, and, in the editor, its hooks bound to
// the processor and the client against the service stand-in.
#include "FaceFixture.h"

#include <GlyphSizing.h>
#include <helpers/StandIn.h>

using facetest::FaceFixture;

namespace
{
// Both sides of the hooks for one test: signedIn and status are answers the test sets for the
// screen to read, browserSignIns and codes record what the screen asked for.
struct Calls
{
    bool signedIn = false;
    int browserSignIns = 0;
    juce::StringArray codes;
    juce::String status;
};

// The hooks hold calls by reference, so a test can change signedIn or status after the screen is
// built and the next query sees it. The Calls must outlive the screen, which is why each test
// declares it first.
quorvel::SignInScreen::Hooks hooksRecording(Calls& calls)
{
    quorvel::SignInScreen::Hooks hooks;
    hooks.isSignedIn = [&calls] { return calls.signedIn; };
    hooks.beginSignIn = [&calls] { ++calls.browserSignIns; };
    hooks.submitCode = [&calls](const juce::String& code) { calls.codes.add(code); };
    hooks.statusLine = [&calls] { return calls.status; };
    return hooks;
}

std::unique_ptr<quorvel::SignInScreen> makeScreen(quorvel::SignInScreen::Hooks hooks)
{
    return std::make_unique<quorvel::SignInScreen>(quorvel::FaceArt::Face::receiver, quorvel::ui::createWordsTypeface(),
                                                   quorvel::ui::createNumbersTypeface(), std::move(hooks));
}
} // namespace

TEST(SignInScreenKey, SignInStartsOnlyWhenPressAndReleaseBothFallOnTheKeyOrLabel)
{
    Calls calls;
    auto screen = makeScreen(hooksRecording(calls));
    quorvel::SignInScreenTestSeam seam(*screen);
    const auto key = seam.key();
    const auto keyCentre = key.getCentre();
    const auto labelCentre = seam.label().getCentre();
    // A point inside the key's box but a tenth of its width in from the left edge: for a box 100
    // wide, 10 from the edge, within the outer quarter that must not take clicks.
    const auto outerQuarter = key.getTopLeft() + juce::Point<float>(0.1f * key.getWidth(), 0.5f * key.getHeight());
    const juce::Point<float> away{5.0f, 5.0f};
    struct Case
    {
        juce::Point<float> down, up;
        int signIns;
        const char* what;
    };
    // Key and label act as one target, so pressing on one and releasing on the other still counts
    // as a single sign-in.
    const Case cases[] = {{keyCentre, keyCentre, 1, "key to key"},
                          {labelCentre, keyCentre, 1, "label to key"},
                          {keyCentre, away, 0, "key, released away"},
                          {outerQuarter, outerQuarter, 0, "outer quarter of the key"}};
    for (const auto& c : cases)
    {
        // The cases share one screen and one Calls, so the count starts again at zero for each.
        calls.browserSignIns = 0;
        FaceFixture::click(*screen, c.down, c.up);
        EXPECT_EQ(calls.browserSignIns, c.signIns) << c.what;
        EXPECT_FALSE(seam.keyPressed()) << c.what;
    }
}

TEST(SignInScreenKey, KeyIsDrawnAsItsPictureWhileTheTranslucentCodePromptShows)
{
    Calls calls;
    auto screen = makeScreen(hooksRecording(calls));
    quorvel::SignInScreenTestSeam seam(*screen);
    // A quarter of the width comes off every side: a key 100 by 100 leaves its middle 50 by 50,
    // away from the edges where the prompt may show around the key.
    const auto keyArea = seam.key().reduced(0.25f * seam.key().getWidth()).toNearestInt();
    const auto closed = screen->createComponentSnapshot(keyArea, true, 1.0f);

    FaceFixture::click(*screen, seam.link().getCentre());
    // Text in the field would replace the prompt, and the comparison below would then prove
    // nothing about it.
    ASSERT_TRUE(seam.codeField().isEmpty()) << "the prompt shows";
    const auto withPrompt = screen->createComponentSnapshot(keyArea, true, 1.0f);
    for (int y = 0; y < closed.getHeight(); ++y)
        for (int x = 0; x < closed.getWidth(); ++x)
            ASSERT_EQ(withPrompt.getPixelAt(x, y).getARGB(), closed.getPixelAt(x, y).getARGB()) << x << ", " << y;
}

TEST(SignInScreenCodeField, LinkOpensTheFieldReturnSubmitsTrimmedEscapeCloses)
{
    Calls calls;
    auto screen = makeScreen(hooksRecording(calls));
    quorvel::SignInScreenTestSeam seam(*screen);
    // Taken once while the field is closed and reused for the later clicks, so the link must still
    // be hit at this point when the field is open.
    const auto link = seam.link().getCentre();
    EXPECT_EQ(seam.linkText(), "browser didn't open? paste a code");

    FaceFixture::click(*screen, link);
    ASSERT_TRUE(seam.codeFieldShown());
    EXPECT_TRUE(seam.codeField().isVisible());
    EXPECT_EQ(seam.linkText(), "back to the browser sign-in: press esc");

    seam.codeField().setText("  c0de \n");
    FaceFixture::pressKey(seam.codeField(), juce::KeyPress::returnKey);
    // Comparing with a one-entry list checks the trimming and also that return submitted exactly
    // once.
    EXPECT_EQ(calls.codes, juce::StringArray("c0de"));
    EXPECT_TRUE(seam.codeFieldShown()) << "the field stays open for the answer";
    // The link's line reads the status through the hook when asked, without a tick, and shows it
    // in lower case.
    calls.status = "That code didn't work. Copy a fresh one from your account.";
    EXPECT_EQ(seam.linkText(), "that code didn't work. copy a fresh one from your account.");

    FaceFixture::pressKey(seam.codeField(), juce::KeyPress::escapeKey);
    EXPECT_FALSE(seam.codeFieldShown());
    EXPECT_FALSE(seam.codeField().isVisible());

    FaceFixture::click(*screen, link);
    EXPECT_TRUE(seam.codeField().isEmpty()) << "reopening clears the field";
    FaceFixture::click(*screen, link);
    EXPECT_FALSE(seam.codeFieldShown()) << "a second click on the link closes it";
}

TEST(SignInScreenVisibility, HidesOnceSignedInAndWithoutAHookStaysShown)
{
    Calls calls;
    auto screen = makeScreen(hooksRecording(calls));
    quorvel::SignInScreenTestSeam seam(*screen);
    EXPECT_TRUE(screen->isVisible());
    // The field is opened first so that the check below shows hiding also closes it.
    FaceFixture::click(*screen, seam.link().getCentre());
    calls.signedIn = true;
    seam.tick();
    EXPECT_FALSE(screen->isVisible());
    EXPECT_FALSE(seam.codeFieldShown());

    auto withoutHooks = makeScreen({});
    EXPECT_TRUE(withoutHooks->isVisible());
}

class EditorSignIn : public FaceFixture
{
protected:
    tavlotest::StandIn standIn;
};

TEST_F(EditorSignIn, PastedCodeIsCheckedStoredAndTheOverlayHides)
{
    open(false);
    auto& screen = overlay();
    quorvel::SignInScreenTestSeam seam(screen);
    ASSERT_TRUE(screen.isVisible()) << "signed out: the overlay covers the face";

    FaceFixture::click(screen, seam.link().getCentre());
    // Return on the empty field is answered at once, with no pumping. The first "ping" request
    // checked below carries the pasted code, so this attempt sent none.
    FaceFixture::pressKey(seam.codeField(), juce::KeyPress::returnKey);
    EXPECT_EQ(seam.linkText(), "paste the code from your account first.");

    seam.codeField().setText(" pasted-code ");
    FaceFixture::pressKey(seam.codeField(), juce::KeyPress::returnKey);
    // The code is checked by a request whose answer comes later. Waiting for the final status
    // ensures the request and the stored token exist before they are read.
    ASSERT_TRUE(tavlotest::pumpUntil([&] { return processor->client.statusText == "Signed in."; }));
    EXPECT_EQ(tavlotest::StandIn::header(standIn.requestsOn("ping")[0], "authorization"), "Bearer pasted-code");
    EXPECT_EQ(settings->readFile()["listenLaterToken"], "pasted-code");
    seam.tick();
    EXPECT_FALSE(screen.isVisible());
}
