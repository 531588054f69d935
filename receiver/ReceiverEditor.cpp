/*
 * Sets up the receiver's window: the face and the sign-in screen get the same scale, and the
 * screen reaches the processor through hooks that hold a reference to it, so they must not outlive
 * it.
 */
#include "ReceiverEditor.h"

#include "ReceiverFaceLook.h"
#include "ReceiverProcessor.h"

namespace quorvel
{
namespace
{
SignInScreen::Hooks hooksFor(ReceiverProcessor& processor)
{
    SignInScreen::Hooks hooks;
    hooks.isSignedIn = [&processor] { return processor.signInUnlocked(); };
    hooks.beginSignIn = [&processor] { processor.client.signIn(); };
    hooks.submitCode = [&processor](const juce::String& code) { processor.client.signInWithCode(code); };
    hooks.statusLine = [&processor] { return processor.client.statusText; };
    return hooks;
}
} // namespace

ReceiverEditor::ReceiverEditor(ReceiverProcessor& processorToShow)
    : juce::AudioProcessorEditor(processorToShow), face(processorToShow)
{
    setOpaque(true);
    const auto scale = juce::AffineTransform::scale(kFaceScale);
    addAndMakeVisible(face);
    face.setTopLeftPosition(0, 0);
    face.setTransform(scale);
    // The face keeps its own 280 by 280 size and is only transformed: 280 x 1.1 = 308, so kSize
    // and kFaceScale must change together.
    setSize(kSize, kSize);

    signInScreen = std::make_unique<SignInScreen>(FaceArt::Face::receiver, face.getWordsTypeface(),
                                                  face.getNumbersTypeface(), hooksFor(processorToShow));
    signInScreen->setTopLeftPosition(0, 0);
    signInScreen->setTransform(scale);
    // Added after the face, so it stands above it, and not yet visible.
    addChildComponent(*signInScreen);
    signInScreen->check();
}

ReceiverEditor::~ReceiverEditor()
{
    signInScreen.reset();
}

void ReceiverEditor::paint(juce::Graphics& g)
{
    g.fillAll(face::kGround);
}
} // namespace quorvel
