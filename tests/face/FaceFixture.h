#pragma once

#include <ReceiverProcessor.h>
#include <helpers/MessagePump.h>
#include <helpers/ReceiverFaceTestSeam.h>
#include <helpers/TempSettings.h>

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
        named "Booth" found on the network, or, with a code, as a typed address. */
    void connectToSilentPeer(const juce::String& code = {})
    {
        ASSERT_TRUE(silentPeer.bindToPort(0, "127.0.0.1"));
        if (code.isEmpty())
            processor->connectTo({"Booth", "127.0.0.1", silentPeer.getBoundPort()});
        else
            processor->connectToAddress("127.0.0.1", silentPeer.getBoundPort(), code);
        ASSERT_TRUE(processor->engine.isThreadRunning());
    }

    std::unique_ptr<tavlotest::TempSettings> settings;
    std::unique_ptr<quorvel::ReceiverProcessor> processor;
    std::unique_ptr<quorvel::ReceiverEditor> editor;
    juce::DatagramSocket silentPeer{false};
};
} // namespace facetest
