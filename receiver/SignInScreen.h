#pragma once

#include "FaceArt.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace quorvel
{
// The opaque screen that covers the receiver's face while the account is not signed in: the logo, a glass
// with "sign in to use", a round key that starts the browser sign-in and a link that opens a field for a
// code copied from the account's page. It asks four times a second whether the account is signed in and
// hides itself once it is. It knows nothing of the service: everything goes through its hooks, which it
// calls on the message thread.
class SignInScreen : public juce::Component, private juce::Timer
{
public:
    struct Hooks
    {
        std::function<bool()> isSignedIn;
        std::function<void()> beginSignIn;
        std::function<void(const juce::String&)> submitCode;
        std::function<juce::String()> statusLine;
    };

    SignInScreen(FaceArt::Face face, juce::Typeface::Ptr wordsFace, juce::Typeface::Ptr numbersFace, Hooks hooks);
    ~SignInScreen() override;

    // Shows the screen while the account is signed out; once signed in, hides it and closes the code field.
    void check();

    void mouseMove(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    friend struct SignInScreenTestSeam;

    void timerCallback() override;
    void layout();
    void openOrCloseCodeField();
    void closeCodeField();
    void submit();
    bool onKey(juce::Point<float> p) const;
    juce::String linkText() const;
    void drawText(juce::Graphics& g, const juce::String& text, const juce::Typeface::Ptr& typeface, float pointHeight,
                  juce::Colour colour, juce::Rectangle<float> area, juce::Justification justification) const;

    FaceArt::Face face;
    juce::Typeface::Ptr wordsFace;
    juce::Typeface::Ptr numbersFace;
    Hooks hooks;
    juce::Rectangle<float> glass, key, label, link, logo;
    float headlineSize = 18.0f;
    float labelSize = 11.0f;
    float linkSize = 8.8f;
    float plateInset = 6.4f;
    bool keyPressed = false;
    bool linkHover = false;
    bool codeFieldShown = false;
    bool paintedWithCheckedArt = false;
    juce::TextEditor codeField;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SignInScreen)
};
} // namespace quorvel
