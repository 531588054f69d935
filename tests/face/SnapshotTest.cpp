// The editor in each of its states, compared with committed reference pictures.
#include "FaceFixture.h"
#include "Snapshots.h"

#include <ReceiverFaceLook.h>

#include <plugin/ProcessorFixture.h>

using facetest::expectMatchesReference;
using facetest::FaceFixture;

class EditorSnapshots : public FaceFixture
{
protected:
    // The editor and any open pop-up menu, each at its place on the screen.
    juce::Image screenPicture()
    {
        const auto editorPicture = paint();
        auto* menu = juce::Component::getCurrentlyModalComponent();
        if (menu == nullptr || menu == editor.get())
            return editorPicture;
        const auto editorArea = editor->getScreenBounds();
        const auto menuArea = menu->getScreenBounds();
        const auto area = editorArea.getUnion(menuArea);
        juce::Image picture(juce::Image::RGB, area.getWidth(), area.getHeight(), true);
        juce::Graphics g(picture);
        g.fillAll(juce::Colours::black);
        g.drawImageAt(editorPicture, editorArea.getX() - area.getX(), editorArea.getY() - area.getY());
        g.drawImageAt(menu->createComponentSnapshot(menu->getLocalBounds()), menuArea.getX() - area.getX(),
                      menuArea.getY() - area.getY());
        return picture;
    }

    // Streams the test level straight into the engine; a block read in between primes the jitter buffer, and
    // the next packet after that makes the engine report playing.
    void play()
    {
        processor->prepareToPlay(48000.0, 512);
        streamOneSecond();
        juce::AudioBuffer<float> block(2, 512);
        juce::MidiBuffer midi;
        processor->processBlock(block, midi);
        streamOneSecond();
    }

    void streamOneSecond()
    {
        for (uint32_t packet = 0; packet < 375; ++packet)
        {
            std::vector<float> samples;
            for (int i = 0; i < 128; ++i)
                samples.insert(samples.end(), {0.5f, -0.5f});
            const auto bytes = plugintest::makePacket("AUD0", 2, 48000, sequence++, samples);
            processor->engine.handleInboundPacket(bytes.data(), (int)bytes.size());
        }
    }

    // A trail of 60 points, as the audio thread leaves it: a rise, a hold and a fall.
    void fillTrail()
    {
        std::vector<float> quarterSecond(12000);
        for (int i = 0; i < 60; ++i)
        {
            const auto level = 0.15f + 0.8f * std::sin((float)i * 0.105f) * (0.75f + 0.25f * std::sin((float)i * 1.3f));
            std::fill(quarterSecond.begin(), quarterSecond.end(), level);
            processor->tapOutput(quarterSecond.data(), quarterSecond.data(), 12000);
        }
    }

    uint32_t sequence = 0;
};

TEST_F(EditorSnapshots, SignedOutShowsTheOverlay)
{
    open(false);
    ASSERT_TRUE(overlay().isVisible());
    expectMatchesReference(screenPicture(), "signed-out");
}

TEST_F(EditorSnapshots, Idle)
{
    open();
    ASSERT_FALSE(overlay().isVisible());
    expectMatchesReference(screenPicture(), "idle");
}

TEST_F(EditorSnapshots, SenderMenuOpen)
{
    open();
    processor->browser.addOrUpdateSender({"Studio A", "10.0.0.7", 47001});
    processor->browser.addOrUpdateSender({"Mix Room", "10.0.0.8", 5004});
    paint();
    click(face(), seam().localBox().getCentre());
    ASSERT_TRUE(tavlotest::pumpUntil([] { return facetest::menuOpen(); }));
    tavlotest::pumpFor(50);
    expectMatchesReference(screenPicture(), "sender-menu");
}

TEST_F(EditorSnapshots, Connecting)
{
    open();
    connectToSilentPeer();
    seam().tick();
    const auto picture = screenPicture();
    ASSERT_EQ(processor->engine.state.load(), quorvel::ReceiverEngine::connecting);
    expectMatchesReference(picture, "connecting");
}

TEST_F(EditorSnapshots, PlayingWithATrailAndATitle)
{
    open();
    quorvel::ReceiverFaceTestSeam::FixedClock clock(150000.0);
    connectToSilentPeer();
    play();
    ASSERT_EQ(processor->engine.state.load(), quorvel::ReceiverEngine::playing);
    seam().tick();
    fillTrail();
    seam().setLiveMeta("Stand-in Studio", "Stand-in Session");
    clock.advance(75000.0);
    streamOneSecond();
    expectMatchesReference(screenPicture(), "playing");
}

TEST_F(EditorSnapshots, SignalLost)
{
    open();
    connectToSilentPeer();
    ASSERT_TRUE(tavlotest::pumpUntil(
        [this] { return processor->engine.state.load() == quorvel::ReceiverEngine::signalLost; }, 20000));
    seam().tick();
    expectMatchesReference(screenPicture(), "signal-lost");
}

TEST_F(EditorSnapshots, SettingsPanelOpen)
{
    open();
    click(face(), seam().headerBox().getCentre());
    ASSERT_TRUE(seam().settingsOpen());
    expectMatchesReference(screenPicture(), "settings");
}

// Still pictures for the product's pages: run by ctest with QUORVEL_SNAPSHOT_CONNECTED (and _DEMO) set, which
// each process reads once.
class SnapshotSwitches : public EditorSnapshots
{
protected:
    void SetUp() override
    {
        if (!quorvel::face::snapshotConnected())
            GTEST_SKIP() << "runs with QUORVEL_SNAPSHOT_CONNECTED set";
    }
};

TEST_F(SnapshotSwitches, FixedLivePictureWhileTheTagStillActsOnTheRealEngine)
{
    quorvel::ReceiverFaceTestSeam::FixedClock clock(150000.0); // the lamp at its brightest
    open();
    ASSERT_FALSE(processor->engine.isThreadRunning());
    expectMatchesReference(screenPicture(), quorvel::face::snapshotDemo() ? "snapshot-demo" : "snapshot-connected");

    // The tag reads "stop", but with the engine stopped a release on it is "go" on an empty field.
    processor->browser.addOrUpdateSender({"studio", "10.0.0.9", 5004});
    click(face(), seam().tagBox().getCentre());
    EXPECT_TRUE(tavlotest::pumpUntil([] { return facetest::menuOpen(); })) << "go on an empty field lists senders";
    EXPECT_FALSE(processor->engine.isThreadRunning());
}
