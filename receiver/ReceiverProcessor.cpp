#include "ReceiverProcessor.h"

namespace quorvel
{
ReceiverProcessor::ReceiverProcessor()
    : juce::AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true))
{
}

void ReceiverProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    buffer.clear();
}

juce::AudioProcessorEditor* ReceiverProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor(*this);
}

bool ReceiverProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::stereo() || out == juce::AudioChannelSet::mono();
}
} // namespace quorvel
