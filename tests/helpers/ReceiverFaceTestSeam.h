/*
 * Forwards tests straight to the members of the face, the sign-in screen and the editor, so a test
 * can run a timer callback by hand and read the state it leaves. A typical path fixes the clock,
 * calls tick() and then looks at the boxes, texts or repaint areas. The seams hold references and
 * no state of their own, so the object under test must outlive its seam. The boxes come back as
 * copies, while the texts and repaint areas are references that show later changes.
 */
#pragma once

#include <ReceiverEditor.h>
#include <ReceiverFace.h>
#include <SignInScreen.h>

namespace quorvel
{
/** Test-only access to the receiver's face: its timer tick, clock, menus and the fields it shows. */
struct ReceiverFaceTestSeam
{
    explicit ReceiverFaceTestSeam(ReceiverFace& f) : face(f) {}

    void tick() { face.timerCallback(); }
    /** The areas the last tick repainted, in the face's units. */
    const std::vector<juce::Rectangle<int>>& tickRepaints() const { return face.tickRepaints; }
    void stopTimer() { face.stopTimer(); }
    juce::PopupMenu senderMenu(const std::vector<BonjourBrowser::Sender>& senders) { return face.senderMenu(senders); }
    juce::PopupMenu latencyMenu() { return face.latencyMenu(); }
    // Writes the two texts only; liveMetaCode and liveSinceMs keep their values, and no repaint is
    // asked for here.
    void setLiveMeta(const juce::String& senderName, const juce::String& title)
    {
        face.liveSenderName = senderName;
        face.liveTitle = title;
    }
    // Dereferences the face's pointer, so the field must exist before this is called.
    juce::TextEditor& entryField() { return *face.entryField; }
    const juce::String& liveSenderName() const { return face.liveSenderName; }
    const juce::String& liveTitle() const { return face.liveTitle; }
    const juce::String& liveMetaCode() const { return face.liveMetaCode; }
    const juce::String& hoverKey() const { return face.hoverKey; }
    double liveSinceMs() const { return face.liveSinceMs; }
    bool settingsOpen() const { return face.settingsOpen; }
    bool headerPressed() const { return face.headerPressed; }
    juce::Rectangle<float> tagBox() const { return face.tagBox; }
    juce::Rectangle<float> headerBox() const { return face.headerBox; }
    juce::Rectangle<float> settingsLabelBox() const { return face.settingsLabelBox; }
    juce::Rectangle<float> settingsPanelBox() const { return face.settingsPanelBox; }
    juce::Rectangle<float> localBox() const { return face.localBox; }
    juce::Rectangle<float> latencyBox() const { return face.latencyBox; }
    juce::Rectangle<float> glassBox() const { return face.glassBox; }
    juce::Rectangle<float> entryBox() const { return face.entryBox; }
    /** The sender line and the entry text as the last paint fitted them. */
    const juce::String& senderLine() const { return face.senderLine.fitted; }
    const juce::String& entryLine() const { return face.entryLine.fitted; }

    /** Replaces the face's clock for the life of the scope. */
    struct FixedClock
    {
        explicit FixedClock(double ms)
        {
            // The clock source is a plain function pointer, so its lambda can capture nothing;
            // that is why the time is static. Time then moves only through advance():
            // FixedClock(1000) followed by advance(250) reads 1250.
            now = ms;
            ReceiverFace::clockSource = [] { return now; };
        }
        ~FixedClock() { ReceiverFace::clockSource = previous; }
        void advance(double ms) { now += ms; }
        static inline double now = 0.0;
        // Initialised before the constructor body runs, so it holds the clock that was in place
        // before the replacement.
        double (*previous)() = ReceiverFace::clockSource;
    };

    ReceiverFace& face;
};

struct SignInScreenTestSeam
{
    explicit SignInScreenTestSeam(SignInScreen& s) : screen(s) {}

    juce::TextEditor& codeField() { return screen.codeField; }
    bool codeFieldShown() const { return screen.codeFieldShown; }
    bool keyPressed() const { return screen.keyPressed; }
    juce::String linkText() const { return screen.linkText(); }
    void tick() { screen.timerCallback(); }
    juce::Rectangle<float> key() const { return screen.key; }
    juce::Rectangle<float> label() const { return screen.label; }
    juce::Rectangle<float> link() const { return screen.link; }

    SignInScreen& screen;
};

struct ReceiverEditorTestSeam
{
    static ReceiverFace& face(ReceiverEditor& editor) { return editor.face; }
    // Dereferences the editor's pointer, so call it only while the editor has a sign-in screen.
    static SignInScreen& signInScreen(ReceiverEditor& editor) { return *editor.signInScreen; }
};
} // namespace quorvel
