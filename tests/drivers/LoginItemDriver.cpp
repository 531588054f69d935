// A copy of the uploader's login-item step as another program beside the settings tests: run from an installed
// location ($HOME/.local), it waits until the file LOGIN_DRIVER_GO exists, then registers LOGIN_DRIVER_RUNS
// times, each time told to by "uploader-login-carry", so the step changes the shared settings file each time.
#include <SharedSettings.h>
#include <platform/LoginItem.h>

#include <cstdlib>
#include <juce_events/juce_events.h>

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::File go(juce::String::fromUTF8(std::getenv("LOGIN_DRIVER_GO")));
    const int runs = juce::String::fromUTF8(std::getenv("LOGIN_DRIVER_RUNS")).getIntValue();

    juce::ApplicationProperties settings;
    quorvel::SharedSettings::open(settings);
    const auto carry = quorvel::SharedSettings::folder().getChildFile("uploader-login-carry");

    const auto giveUpAt = juce::Time::getMillisecondCounter() + 60000u;
    while (!go.exists())
    {
        if (juce::Time::getMillisecondCounter() > giveUpAt)
            return 2;
        juce::Thread::sleep(1);
    }

    for (int i = 0; i < runs; ++i)
    {
        carry.replaceWithText("on");
        quorvelRegisterLoginItem(*settings.getUserSettings());
    }

    return carry.exists() ? 3 : 0;
}
