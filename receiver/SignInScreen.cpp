/*
 * Draws the sign-in cover and turns clicks and a typed code into calls on its hooks, each of which
 * may be left empty. A timer polls the account's state through check, which sets the visibility,
 * so the screen can come back after a sign-out. layout fixes the rectangles that paint draws and
 * the mouse handlers test, which keeps the picture and its hit areas together. codeFieldShown
 * records whether the code field is open and selects both the glass's text and the link's wording.
 */
#include "SignInScreen.h"

#include "FaceLayout.h"
#include "ReceiverFaceLook.h"

#include <TavloLook.h>

namespace quorvel
{
namespace
{
const juce::Colour kPlate(223, 222, 215);
const juce::Colour kInk(29, 29, 27);
const juce::Colour kGlass(20, 20, 19);
const juce::Colour kGlassEdge(40, 40, 38);
const juce::Colour kGlassInk(226, 224, 216);
const juce::Colour kOrange(228, 111, 64);

constexpr int kChecksPerSecond = 4;
constexpr float kGlassCorner = 10.0f;
// Share of the glass's height left free above and below the code field: 0.32 of 104.5 is about
// 33.4, which leaves the field about 37.6.
constexpr float kCodeFieldInset = 0.32f;
constexpr float kLabelOffset = 0.36f;
// With the art failed, the headline takes the glass's upper part and the reason, smaller, the rest.
constexpr float kHeadlineShare = 0.55f;
constexpr float kReasonScale = 0.45f;
} // namespace

SignInScreen::SignInScreen(FaceArt::Face faceToUse, juce::Typeface::Ptr words, juce::Typeface::Ptr numbers,
                           Hooks hooksToUse)
    : face(faceToUse), wordsFace(std::move(words)), numbersFace(std::move(numbers)), hooks(std::move(hooksToUse))
{
    setOpaque(true);
    const auto size = FaceArt::shared().designSize(face);
    setSize((int)size.x, (int)size.y);
    // setSize reaches resized only when the size really changes, so this call makes sure the
    // rectangles and the field's font are set.
    layout();

    codeField.setPasswordCharacter(0);
    codeField.setJustification(juce::Justification::centred);
    codeField.setBorder({});
    codeField.setIndents(0, 0);
    // The field draws no box of its own, so the glass and the prompt that paint puts there show
    // through it.
    codeField.setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    codeField.setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    codeField.setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    codeField.setColour(juce::TextEditor::textColourId, kGlassInk);
    codeField.setColour(juce::TextEditor::highlightColourId, kOrange.withAlpha(0.35f));
    codeField.setColour(juce::CaretComponent::caretColourId, kGlassInk);
    codeField.onReturnKey = [this] { submit(); };
    codeField.onEscapeKey = [this]
    {
        closeCodeField();
        repaint();
    };
    // The prompt is painted by this screen and not by the field, so it must be redrawn when the
    // text becomes empty or stops being so.
    codeField.onTextChange = [this] { repaint(); };
    addChildComponent(codeField);

    startTimerHz(kChecksPerSecond);
    // Asks at once instead of waiting up to 250 ms for the first tick, so the isSignedIn hook must
    // already work during construction.
    check();
    repaint();
}

SignInScreen::~SignInScreen()
{
    stopTimer();
}

void SignInScreen::check()
{
    // Without an isSignedIn hook the account counts as signed out and the screen stays up.
    const bool signedIn = hooks.isSignedIn && hooks.isSignedIn();
    setVisible(!signedIn);
    if (signedIn)
        closeCodeField();
    repaint();
}

// The timer keeps running while the screen is hidden; that is how a later sign-out is noticed.
void SignInScreen::timerCallback()
{
    check();
    if (!paintedWithCheckedArt && FaceArt::shared().checked())
        repaint();
}

void SignInScreen::resized()
{
    layout();
}

// Places everything at fixed design coordinates, not scaled to the current bounds, so it can be
// called repeatedly with the same result.
void SignInScreen::layout()
{
    glass = {20.0f, 68.2f, 240.0f, 104.5f};
    key = {70.4f, 168.1f, 91.0f, 91.0f};
    logo = {25.5f, 20.9f, 90.9f, 23.4f};
    headlineSize = 18.0f;
    labelSize = 11.0f;
    linkSize = 8.8f;
    plateInset = 6.4f;

    const auto keyCentre = key.getCentre();
    // The key's picture carries its rim and shadow out to about 0.3 of its width from the centre; the label
    // stands clear of them.
    label = {keyCentre.x + kLabelOffset * key.getWidth(), keyCentre.y - labelSize, 160.0f, 2.0f * labelSize};
    // The link is centred under the glass, just below the key: 213.6 + 0.45 * 91 + 0.6 * 8.8 gives
    // a centre line at about 259.8.
    const auto linkCentreY = keyCentre.y + 0.45f * key.getWidth() + 0.6f * linkSize;
    link = {glass.getX(), linkCentreY - linkSize, glass.getWidth(), 2.0f * linkSize};

    const auto inset = kCodeFieldInset * glass.getHeight();
    codeField.setBounds(juce::roundToInt(glass.getX() + 16.0f), juce::roundToInt(glass.getY() + inset),
                        juce::roundToInt(juce::jmax(0.0f, glass.getWidth() - 32.0f)),
                        juce::roundToInt(juce::jmax(0.0f, glass.getHeight() - 2.0f * inset)));
    codeField.setFont(juce::Font(wordsFace).withPointHeight(0.8f * headlineSize));
}

bool SignInScreen::onKey(juce::Point<float> p) const
{
    // Only the middle half of the key's picture reacts, a square of 45.5 in the 91 wide area, so
    // clicks on its outer rim and shadow are ignored. The label counts as part of the key.
    return key.reduced(0.25f * key.getWidth()).contains(p) || label.contains(p);
}

void SignInScreen::mouseDown(const juce::MouseEvent& event)
{
    const auto p = event.position;
    if (onKey(p))
    {
        // Pressing the key only arms it; mouseUp starts the sign-in, so sliding off before release
        // cancels. The link acts on the press itself.
        keyPressed = true;
        repaint();
    }
    else if (link.contains(p))
    {
        openOrCloseCodeField();
        repaint();
    }
}

void SignInScreen::mouseUp(const juce::MouseEvent& event)
{
    if (!keyPressed)
        return;
    // The pressed state is cleared before the hook runs, so the key is already up whatever the
    // hook does.
    keyPressed = false;
    repaint();
    if (onKey(event.position) && hooks.beginSignIn)
        hooks.beginSignIn();
}

void SignInScreen::mouseMove(const juce::MouseEvent& event)
{
    const auto p = event.position;
    const bool overLink = link.contains(p);
    // Repaints only when the pointer enters or leaves the link, not on every move.
    if (overLink != linkHover)
    {
        linkHover = overLink;
        repaint();
    }
    setMouseCursor(overLink || onKey(p) ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void SignInScreen::mouseExit(const juce::MouseEvent&)
{
    if (!linkHover)
        return;
    linkHover = false;
    repaint();
}

void SignInScreen::openOrCloseCodeField()
{
    codeFieldShown = !codeFieldShown;
    codeField.setVisible(codeFieldShown);
    if (!codeFieldShown)
        return;
    // Each opening starts empty, since closing leaves the old text in place. Focus comes last
    // because a component has to be showing to take it.
    codeField.clear();
    codeField.grabKeyboardFocus();
}

void SignInScreen::closeCodeField()
{
    codeFieldShown = false;
    codeField.setVisible(false);
}

// Passes on the trimmed text, even when it is empty, and leaves the field open so that the link
// can show the resulting status.
void SignInScreen::submit()
{
    if (hooks.submitCode)
        hooks.submitCode(codeField.getText().trim());
    repaint();
}

// Runs during paint, so the statusLine hook should answer quickly. With the field open, an empty
// status gives way to the hint about the escape key.
juce::String SignInScreen::linkText() const
{
    if (!codeFieldShown || !hooks.statusLine)
        return "browser didn't open? paste a code";
    const auto status = hooks.statusLine();
    return status.isEmpty() ? juce::String("back to the browser sign-in: press esc") : status.toLowerCase();
}

void SignInScreen::drawText(juce::Graphics& g, const juce::String& text, const juce::Typeface::Ptr& typeface,
                            float pointHeight, juce::Colour colour, juce::Rectangle<float> area,
                            juce::Justification justification) const
{
    g.setColour(colour);
    g.setFont(juce::Font(typeface).withPointHeight(pointHeight));
    // Wraps to three lines at most; the minimum scale of 1.0 keeps letters from being squeezed to
    // fit.
    g.drawFittedText(text, area.toNearestInt(), justification, 3, 1.0f);
}

void SignInScreen::paint(juce::Graphics& g)
{
    auto& art = FaceArt::shared();
    // Noted on each paint so that timerCallback can tell when the art has been checked since the
    // last one.
    paintedWithCheckedArt = art.checked();
    const auto bounds = getLocalBounds().toFloat();
    g.fillAll(face::kGround);

    const auto panel = art.panelImage(face, 1);
    if (panel.isValid())
        g.drawImage(panel, bounds);

    g.setColour(kPlate);
    g.fillRoundedRectangle(bounds.reduced(plateInset), plateInset);

    ui::drawTavloLogoIn(g, logo, kInk);

    g.setColour(kGlass);
    g.fillRoundedRectangle(glass, kGlassCorner);
    g.setColour(kGlassEdge);
    // Moved in by half the line's width so that the whole stroke lies inside the glass.
    g.drawRoundedRectangle(glass.reduced(0.5f), kGlassCorner, 1.0f);

    const auto& reason = art.errorText();
    if (!codeFieldShown && reason.isEmpty())
        drawText(g, "sign in to use\ntavlo (it's free)", numbersFace, headlineSize, kGlassInk, glass.reduced(12.0f),
                 juce::Justification::centred);
    else if (!codeFieldShown)
    {
        // Without its art the screen still says why: the reason names a file, so it may take three lines.
        auto area = glass.reduced(12.0f);
        // removeFromTop also shrinks area, so the headline must be drawn first: of 80.5 it takes
        // about 44.3, and the reason gets the remaining 36.2.
        drawText(g, "sign in to use\ntavlo (it's free)", numbersFace, headlineSize, kGlassInk,
                 area.removeFromTop(area.getHeight() * kHeadlineShare), juce::Justification::centred);
        drawText(g, reason, wordsFace, kReasonScale * headlineSize, kGlassInk.withAlpha(0.7f), area,
                 juce::Justification::centred);
    }
    else if (codeField.isEmpty())
        drawText(g, "paste the code from your account, then press return", wordsFace, 0.62f * headlineSize,
                 kGlassInk.withAlpha(0.55f), glass.reduced(16.0f), juce::Justification::centred);

    const auto keyPicture = art.spriteImage(FaceArt::Face::open, "copy_key", keyPressed ? "pressed" : "up", 1);
    if (keyPicture.isValid())
    {
        // Pictures take the context's opacity, which the translucent prompt above may have left behind.
        g.setOpacity(1.0f);
        g.drawImage(keyPicture, key);
    }
    else
    {
        // Without the picture a plain disc marks the key, about 25.5 across at the same centre, so
        // it stays inside the clickable square.
        g.setColour(kOrange);
        g.fillEllipse(key.reduced(0.36f * key.getWidth()));
    }

    drawText(g, "sign in", wordsFace, labelSize, kInk, label, juce::Justification::centredLeft);
    drawText(g, linkText(), wordsFace, linkSize, linkHover ? kInk : face::kPlateGrey, link,
             juce::Justification::centred);
}
} // namespace quorvel
