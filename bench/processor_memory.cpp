// Peak memory of one instance, from construction to its first processed block:
//   bench_processor_memory receiver|empty
// prints the growth of the process's peak resident set in KiB.
#include "PeakMemory.h"
#include "processor_support.h"

#include <iostream>

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    processorbench::useSignedInSettings();
    const juce::String kind = argc > 1 ? argv[1] : "receiver";
    juce::AudioBuffer<float> buffer(2, 512);

    const long before = tavlobench::peakResidentKiB();
    std::unique_ptr<juce::AudioProcessor> processor;
    if (kind == "empty")
        processor = std::make_unique<processorbench::EmptyInstrument>();
    else
        processor = std::make_unique<quorvel::ReceiverProcessor>();
    processorbench::runFirstBlock(*processor, buffer);
    std::cout << kind << " " << (tavlobench::peakResidentKiB() - before) << std::endl;
    return 0;
}
