// Runs one folder move on the shared settings file, as the uploader would, for the crash tests. With
// FOLDERMOVE_DIE_AT set to a step's number it kills itself right after that step reached the disk. The exit
// code is the move's result.
#include <FolderMove.h>
#include <SharedSettings.h>

#include <csignal>
#include <cstdlib>
#include <juce_events/juce_events.h>

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::ApplicationProperties settings;
    quorvel::SharedSettings::open(settings);

    quorvel::foldermove::Options options;
    options.journal = quorvel::foldermove::defaultJournal();
    options.inUse = [](const juce::File&) { return false; };

    if (const char* dieAt = std::getenv("FOLDERMOVE_DIE_AT"))
        options.afterStep = [step = std::atoi(dieAt)](quorvel::foldermove::Step reached)
        {
            if ((int)reached == step)
                std::raise(SIGKILL);
        };

    return quorvel::foldermove::migrate(*settings.getUserSettings(), options);
}
