#pragma once

#include "ReceiverFace.h"
#include "SignInScreen.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace quorvel
{
class ReceiverProcessor;

// Tavlo Receiver's window: the face at 1.1 scale, with the sign-in screen above it while the account is
// signed out. Each editor starts with a fresh face; the processor outlives every editor.
class ReceiverEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr float kFaceScale = 1.1f;
    static constexpr int kSize = 308;

    explicit ReceiverEditor(ReceiverProcessor& processor);
    ~ReceiverEditor() override;

    void paint(juce::Graphics& g) override;

private:
    friend struct ReceiverEditorTestSeam;

    ReceiverFace face;
    std::unique_ptr<SignInScreen> signInScreen;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ReceiverEditor)
};
} // namespace quorvel
