#pragma once

#include <HelperPanel.h>
#include <SharedSettings.h>
#include <gtest/gtest.h>
#include <helpers/StandIn.h>
#include <helpers/TempSettings.h>

#include <functional>
#include <memory>

namespace paneltest
{
// Pumps the message loop until done() holds or the time is up; returns done().
inline bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (!done() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    return done();
}

inline void pumpFor(int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
}

// A short 16-bit WAV sine of the given length, written with JUCE's own writer.
juce::File writeSineWav(const juce::File& file, double sampleRate, int bits, double hz, double seconds);

// Runs a command to its end while the message loop keeps running (so the clipboard owner can answer).
juce::String runPumping(const juce::StringArray& command, int timeoutMs = 15000);

// The panel of a signed-out user with the real client, in a settings home of its own. Signed out, the
// client makes no request, so audition and prompt tests need no service. The panel's timer is stopped:
// tick() runs its housekeeping when a test says so.
class PanelHarness : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    void signIn(const juce::String& token = "tok-panel");
    void tick() { static_cast<juce::Timer&>(*panel).timerCallback(); }
    bool waitIdle(int timeoutMs = 8000);
    juce::File audioFile(const juce::String& name, double seconds = 0.5);

    std::unique_ptr<tavlotest::TempSettings> home;
    juce::TemporaryFile folder;
    juce::ApplicationProperties properties;
    std::unique_ptr<quorvel::ListenLaterClient> client;
    std::unique_ptr<HelperPanel> panel;
};

// The panel against the service stand-in. One stand-in serves the whole suite; it is reset before
// every test.
class PanelTest : public PanelHarness
{
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    // Stages a file and waits for its upload's link.
    void stageAndWaitForLink(const juce::File& file);

    static std::unique_ptr<tavlotest::StandIn> standIn;
};
} // namespace paneltest
