#pragma once

#include <ReceiverProcessor.h>
#include <helpers/MessagePump.h>
#include <helpers/ReceiverFaceTestSeam.h>
#include <helpers/TempSettings.h>
#include <plugin/ProcessorFixture.h>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace facetest
{
/** A pop-up menu of the face is open: it is the one modal component while it shows. */
inline bool menuOpen()
{
    return juce::Component::getCurrentlyModalComponent() != nullptr;
}

/** A processor with its editor on the desktop (top-left at the screen's origin) and a private settings file,
    signed in or not. The face's own timer is stopped: tests tick it themselves, so nothing races their steps. */
class FaceFixture : public ::testing::Test
{
protected:
    void TearDown() override { close(); }

    void open(bool signedIn = true)
    {
        settings = std::make_unique<tavlotest::TempSettings>();
        if (signedIn)
        {
            juce::StringPairArray values;
            values.set("listenLaterToken", "face-test-token");
            settings->writeFile(values);
        }
        processor = std::make_unique<quorvel::ReceiverProcessor>();
        quorvel::FaceArt::shared().waitForCheck();
        editor = std::make_unique<quorvel::ReceiverEditor>(*processor);
        editor->addToDesktop(0);
        editor->setTopLeftPosition(0, 0);
        editor->setVisible(true);
        seam().stopTimer();
        paint();
    }

    void close()
    {
        juce::PopupMenu::dismissAllActiveMenus();
        editor.reset();
        processor.reset();
        settings.reset();
    }

    quorvel::ReceiverFace& face() { return quorvel::ReceiverEditorTestSeam::face(*editor); }
    quorvel::ReceiverFaceTestSeam seam() { return quorvel::ReceiverFaceTestSeam(face()); }
    quorvel::SignInScreen& overlay() { return quorvel::ReceiverEditorTestSeam::signInScreen(*editor); }

    /** The editor as the window shows it; painting also lays out the face's hit areas. */
    juce::Image paint() { return editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f); }

public:
    /** A press and release at a point in the component's own units, as the mouse delivers them. */
    static void click(juce::Component& component, juce::Point<float> p) { click(component, p, p); }
    static void click(juce::Component& component, juce::Point<float> down, juce::Point<float> up)
    {
        component.mouseDown(event(component, down, down));
        component.mouseUp(event(component, up, down));
    }
    /** A key pressed in a text field; the field hands return and escape on through a posted message. */
    static void pressKey(juce::TextEditor& field, int keyCode)
    {
        field.keyPressed(juce::KeyPress(keyCode));
        tavlotest::pumpFor(10);
    }

    static void move(juce::Component& component, juce::Point<float> p) { component.mouseMove(event(component, p, p)); }

    static juce::MouseEvent event(juce::Component& component, juce::Point<float> p, juce::Point<float> downAt)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                &component, &component, now, downAt, now, 1, false);
    }

protected:
    /** Connects the engine to a UDP peer that never answers, so its thread runs in "connecting": as a sender
        found on the network (named "Booth" unless named here), or, with a code, as a typed address. */
    void connectToSilentPeer(const juce::String& code = {}, const juce::String& senderName = "Booth")
    {
        ASSERT_TRUE(silentPeer.bindToPort(0, "127.0.0.1"));
        if (code.isEmpty())
            processor->connectTo({senderName, "127.0.0.1", silentPeer.getBoundPort()});
        else
            processor->connectToAddress("127.0.0.1", silentPeer.getBoundPort(), code);
        ASSERT_TRUE(processor->engine.isThreadRunning());
    }

    /** Streams the test level straight into the engine; a block read in between primes the jitter buffer, and
        the next packet after that makes the engine report playing. */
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
            const auto bytes = plugintest::makePlainPacket("AUD0", 2, 48000, sequence++, samples);
            processor->engine.handleInboundPacket(bytes.data(), (int)bytes.size());
        }
    }

    std::unique_ptr<tavlotest::TempSettings> settings;
    std::unique_ptr<quorvel::ReceiverProcessor> processor;
    std::unique_ptr<quorvel::ReceiverEditor> editor;
    juce::DatagramSocket silentPeer{false};
    uint32_t sequence = 0;
};
} // namespace facetest
