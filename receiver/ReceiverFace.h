#pragma once

#include "BonjourBrowser.h"
#include "FaceArt.h"
#include "FittedLine.h"

#include <DarkMenu.h>
#include <LifetimeToken.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <vector>

namespace quorvel
{
class ReceiverProcessor;

/** The receiver's main screen, 280 x 280 face units (the receiver face's design units), shown by the editor
    at 1.1. Its 30 Hz timer follows the engine (run, state, stream code and the live metadata) and repaints;
    painting draws the skinned art with the header and lamp keys, the logo, the "settings" label, the glass
    with the level trail or a status line, the entry field with its tag button, the two pick boxes and the
    settings panel, and stores the hit areas the mouse handlers test.

    Message thread only. It reads the engine's state and thread without locks, the sender label and the
    discovery list as copies taken under their own locks and the level trail through readTrail; its only
    write to the audio side is the atomic trailReset flag. The live-metadata request runs on the processor's
    one-thread pool and posts its answer back through a safe pointer. */
class ReceiverFace : public juce::Component, private juce::Timer
{
public:
    struct LatencyPreset
    {
        float ms;
        const char* label;
    };
    static constexpr std::array<LatencyPreset, 5> kLatencyPresets{{{64.0f, "lowest - 64 ms"},
                                                                   {128.0f, "low - 128 ms"},
                                                                   {250.0f, "balanced - 250 ms"},
                                                                   {500.0f, "safe - 500 ms"},
                                                                   {1000.0f, "smoothest - 1000 ms"}}};
    // The preset nearest to a latency; a tie goes to the lower preset.
    static int nearestPreset(float ms);
    // "m:ss" for a whole number of seconds.
    static juce::String elapsedText(int seconds);

    static constexpr int kTrailBars = 109;
    static constexpr int kMetaRetryTicks = 300;

    explicit ReceiverFace(ReceiverProcessor& processor);
    ~ReceiverFace() override;

    juce::Font wordsFont() const;
    juce::Font numbersFont() const;
    const juce::Typeface::Ptr& getWordsTypeface() const { return wordsTypeface; }
    const juce::Typeface::Ptr& getNumbersTypeface() const { return numbersTypeface; }

    void mouseMove(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void paint(juce::Graphics& g) override;

private:
    friend struct ReceiverFaceTestSeam;

    void timerCallback() override;
    // The areas whose picture the tick changed: the whole face when its state, the art's check, a text or a
    // pick box changed; otherwise, while live, the lamp, the trail when a point arrived and the clock when its
    // second turned.
    std::vector<juce::Rectangle<int>> changedAreas(bool running);
    // Whole seconds since the stream became live.
    int liveSeconds() const;
    // The face's only clock, in milliseconds.
    static double clockMs();
    // What clockMs reads; tests put a fixed clock here.
    static double (*clockSource)();

    // The wells and the header key from the art, or from the face's known design where the art gives none.
    void layOut(const FaceArt& art);
    // Stand-ins for the art when it cannot be shown: dark wells that the light texts read on, the header key,
    // and the reason below the controls.
    void paintWithoutArt(juce::Graphics& g, const juce::String& reason);

    // Painting of the status area and controls.
    void paintGlass(juce::Graphics& g, bool running, int state);
    void paintLive(juce::Graphics& g);
    void paintTagAndEntry(juce::Graphics& g, bool running);
    void paintPickBoxes(juce::Graphics& g);
    void paintPickBox(juce::Graphics& g, juce::Rectangle<float> box, const juce::String& labelText,
                      const juce::String& value, bool dim, bool hovered);
    void paintSettingsPanel(juce::Graphics& g);
    juce::String liveName() const;
    int trailValues();
    void text(juce::Graphics& g, const juce::String& s, float x, float y, juce::Colour colour,
              juce::Justification justification, bool numbersFace = false) const;
    float wordsWidth(const juce::String& s) const;
    // The text to show in the entry area while running.
    juce::String entryText() const;

    // Input.
    bool inHeaderArea(juce::Point<float> p) const;
    bool onTag(juce::Point<float> p) const;
    void showSenderMenu();
    void showLatencyMenu();
    juce::PopupMenu senderMenu(const std::vector<BonjourBrowser::Sender>& senders);
    juce::PopupMenu latencyMenu();
    void connectFromField();
    void fetchLiveMeta(const juce::String& code);
    void clearLiveMeta();
    juce::PopupMenu::Options menuOptions(juce::Rectangle<float> area);

    ReceiverProcessor& processor;
    std::unique_ptr<ui::DarkMenu> menuLook;
    std::unique_ptr<juce::TextEditor> entryField;
    juce::Typeface::Ptr wordsTypeface;
    juce::Typeface::Ptr numbersTypeface;
    float wordsXRatio = 0.51f;
    float numbersDigitRatio = 0.70f;
    std::array<float, 128> trailPoints{};
    juce::Rectangle<float> glassBox, entryBox, tagBox, localBox, latencyBox, headerBox, settingsLabelBox,
        settingsPanelBox;
    juce::String hoverKey;
    bool headerPressed = false;
    bool settingsOpen = false;
    bool wasRunning = false;
    double liveSinceMs = -1.0;
    juce::String liveSenderName, liveTitle;
    juce::String liveMetaCode;
    int liveMetaRetryTicks = 0;
    // What the face showed at the last tick.
    struct Seen
    {
        bool running = false;
        int state = -1;
        bool artChecked = false;
        int senders = -1;
        int preset = -1;
        juce::String label, code;
        bool operator==(const Seen& other) const;
    };
    Seen seen;
    // What the last tick repainted.
    std::vector<juce::Rectangle<int>> tickRepaints;
    int seenSeconds = -1;
    int seenTrailCount = -1;
    std::array<float, kTrailBars> seenTrail{};
    // Texts from the network, fitted to their room.
    FittedLine senderLine, entryLine;
    // Menu choices and live metadata answers reach the face only while it lives.
    LifetimeToken lifetime;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ReceiverFace)
};
} // namespace quorvel
