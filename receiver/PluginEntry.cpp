#include "ReceiverProcessor.h"

// The plug-in factory function that JUCE's VST3 wrapper calls.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new quorvel::ReceiverProcessor();
}
