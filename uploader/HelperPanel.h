#pragma once

#include "platform/DesktopDialog.h"
#include <DarkMenu.h>
#include <LifetimeToken.h>
#include <ListenLaterClient.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// The content of the uploader's floating window: sign-in, the intro pages, the bounce settings, and the
// road of one audio file from the drop zone to a delivered listen link, with an audition player.
// Everything runs on the message thread except the two short-lived workers (opening the audition
// file's reader and the output device) and the audio device's thread that plays the audition.
class HelperPanel : public juce::Component, public juce::FileDragAndDropTarget, public juce::Timer
{
public:
    enum class Face : int
    {
        Idle = 0,
        Full = 1,
        SignedOut = 2,
        Intro1 = 3,
        Intro2 = 4,
        Settings = 5,
        SettingsEmpty = 6
    };

    // What one paint drew, for the drawn record.
    struct DrawnWord
    {
        juce::String text, font, colour, on;
        // Where its line lies, in panel pixels: from the left end to the right end, ascent to descent.
        juce::Rectangle<float> box;
    };

    // The panel's embedded pictures, decoded once per process on first use.
    struct Art
    {
        juce::Image plate_idle, plate_full, plate_signin, plate_intro1, plate_settings, plate_settings_empty,
            key_orange_up, key_orange_pressed, key_orange_unavailable, key_header_up, key_header_pressed, lamp_bright;
    };
    static const Art& art();
    static const juce::Image& plateFor(Face face);

    static constexpr int windowWidth = 388;
    static constexpr int timerHz = 15;
    static constexpr int copiedFlashTicks = 45;
    static constexpr const char* sharingUnavailableNotice = "sharing isn't available - link copied.";
    static constexpr const char* notAudioNotice = "tavlo takes wav, aiff, flac or mp3.";
    static constexpr const char* unreadableAudioNotice = "can't read this file as audio.";

    explicit HelperPanel(quorvel::ListenLaterClient& client);
    ~HelperPanel() override;

    // The one rule that picks the face, and so the window height.
    Face currentFace() const;
    static int plateHeightOf(Face face);
    static int windowHeightOf(Face face);

    // The sign-in token in the loaded settings is non-empty (or a demo state pretends so).
    bool signedInShown() const;
    static bool isAccepted(const juce::String& path);

    void resetAll();
    void endIntro(bool setUp);
    void pushBounceDefaults();

    // The upload flow.
    void chooseFile();
    void stage(const juce::File& file);
    void stageNow(const juce::File& file);
    void startUpload();
    bool canGo() const;
    void goTap();
    void copyLink();
    juce::String linkShown() const;
    void shareLink();
    bool uploadingShown() const;
    /** True while the panel's own work holds bounced files back: its upload waiting to start or running, the link
        it made waiting for "get your link", or its link edit. A delivered link or a failed upload holds nothing. */
    bool holdsBounces() const;

    // The audition.
    void togglePlay();
    void loadAudition(const juce::File& file);
    void stopAudition();

    void paint(juce::Graphics& g) override;

    // Drawing helpers of every face (plate units, inside paint).
    juce::Font numbersFont() const;
    juce::String fitted(const juce::String& text, float maxWidth, float xHeight) const;
    juce::String specLine() const;
    static juce::String fmtTime(double seconds);
    static juce::Image debugPicture();
    void placeEditor(juce::TextEditor& editor, float x, float y, float width, float height, bool locked);
    void resized() override;
    // Lays out every hit area and the text editors for what the panel shows now. Runs when the panel is sized and
    // whenever what it shows changes, so input finds its areas before any paint and the paint only draws.
    void layOutShown();
    // What the panel shows changed: follows the face's height, lays it out again, repaints, and ticks while
    // something moves.
    void shownChanged();
    void timerCallback() override;
    void parentHierarchyChanged() override;
    // Brings what the panel shows up to date with what changed outside its own events (the client, the audition,
    // the waveform, the staged file) and ticks only while something moves. The requests that wait for the client
    // are carried out by the tick alone.
    void showWhatChanged();

    // Input: clicks on the hit areas, the window drag by the header, the pointer, the pop-ups.
    void mouseEnter(const juce::MouseEvent& event) override;
    void mouseMove(const juce::MouseEvent& event) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void showChoice(juce::Rectangle<float> area, const juce::String& offLabel, const juce::String& onLabel,
                    bool current, std::function<void(bool)> chosen);
    void showExpiryMenu();
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;
    void fileDragEnter(const juce::StringArray& files, int x, int y) override;
    void fileDragExit(const juce::StringArray& files) override;

    std::vector<DrawnWord> drawnWords;
    juce::StringArray menuLines;

    // Snapshots and the scripted run.
    void applyDemoState(const juce::String& state);
    void shoot(const juce::File& path);
    // The same picture without its words: the ground each word is measured against.
    void shootGround(const juce::File& path);
    void writeDrawnRecord(const juce::File& file) const;
    void pollThen(std::function<bool()> condition, double timeoutSeconds, std::function<void()> then);
    void debugAutoRun(const juce::File& audioFile, const juce::String& basePath, std::function<void()> done);

    // The milliseconds the current paint spent in each of its four sections, for the slow-paint trace.
    struct Sections
    {
        double shadow = 0.0, panel = 0.0, header = 0.0, body = 0.0;
    };
    static Sections sections;

    // Measures one paint from its start; a paint over slowPaintMs is traced with its sections.
    class PaintTimer
    {
    public:
        PaintTimer();
        ~PaintTimer();
        static constexpr double slowPaintMs = 20.0;

    private:
        double start;
        JUCE_DECLARE_NON_COPYABLE(PaintTimer)
    };

    // Hooks the application fills; each is called only when set.
    std::function<void()> onClose;
    std::function<void()> onMoved;
    std::function<void()> onSetUpBounceFolder;
    std::function<void()> onChooseBounceFolder;
    std::function<void()> onStopWatching;
    std::function<void(int expiryIdx, juce::String pin, bool allowDownload, bool copyLink)> onBounceDefaults;
    std::function<void()> onIntroSeen;
    std::function<void()> onIntroDone;
    // Set while no tray shows the uploader's icon: the account menu then also offers quitting.
    std::function<void()> onQuit;
    bool offersQuit = false;

    quorvel::ListenLaterClient& client;

    std::unique_ptr<juce::TextEditor> nameEditor, messageEditor, pinEditor, settingsPinEditor;
    using EditorSlot = std::unique_ptr<juce::TextEditor> HelperPanel::*;
    // Every juce::TextEditor has JUCE's Desktop ask the server where the pointer is ten times a second for as long
    // as it lives, so the editors exist only while a shown window's face has fields (the upload's details, the
    // settings' pin): otherwise the panel lets them go and keeps their words here. A panel outside any window keeps
    // its editors.
    struct FieldsKept
    {
        juce::String name, message, pin, settingsPin;
        bool enabled = true;
    };
    std::optional<FieldsKept> fieldsKept;
    // The fields' words and state, whether or not the editors exist.
    juce::String typed(EditorSlot slot) const;
    void setTyped(EditorSlot slot, const juce::String& text);
    void setFieldsEnabled(bool enabled);
    bool fieldsEnabled() const;
    // The dialog the panel asks through (the file chooser or the lossy question).
    std::unique_ptr<DesktopDialog> dialog;
    // Workers' results, dialogs' answers, menus' choices and delayed calls reach the panel only while it lives.
    quorvel::LifetimeToken lifetime;
    std::unique_ptr<quorvel::ui::DarkMenu> menuLook;

    juce::File staged;
    int uploadTicket = 0;       // the client's ticket for the staged file's upload; its result is the panel's
    juce::String deliveredLink; // the link shown once delivered: a bounce sent afterwards takes the client's fields
    int expiryIdx = 2;
    bool allowDownload = false, dlConfirmOpen = false, dlPending = false, uploadPending = false, sent = false,
         linkRequested = false, cancelRequested = false, dragOver = false, menuOpen = false, demoStaged = false,
         demoLongName = false;
    int copiedFlash = 0;
    juce::String notice;
    juce::String lossyKind;
    double sampleRate = 0.0;
    int bitsPerSample = 0;

    juce::ComponentDragger dragger;
    bool dragArmed = false, dragMoved = false;
    juce::Rectangle<float> headerHit, closeHit;

    int introBeat = 0;
    juce::Rectangle<float> introNextHit, introSetUpHit, introLaterHit;

    bool settingsOpen = false, watching = false, bounceAllowDownload = false, bounceCopiesLink = false;
    juce::String bounceFolderPath;
    int bounceExpiryIdx = 2;
    int sentCount = 0;
    juce::Rectangle<float> setUpFolderHit, changeFolderHit, stopWatchingHit, bounceExpiryHit, bounceDownloadsHit,
        copyLinkHit;

    juce::Rectangle<float> dropHit, cancelHit, expiryHit, downloadsHit, confirmCardHit, confirmYesHit, confirmNoHit,
        goHit, sendAnotherHit, signInHit, menuKeyHit, menuAccountHit, menuStudioHit, menuSettingsHit, menuSignOutHit,
        menuQuitHit, backHit, shareHit, waveHit, playHit, copyHit;
    bool menuKeyPressed = false;

    juce::StringArray events;

    juce::Typeface::Ptr wordsTypeface, numbersTypeface;
    float wordsXRatio = 0.0f, numbersDigitRatio = 0.0f, numbersXRatio = 0.0f;

    bool demoSignedIn = false, demoAccount = false, demoUploading = false, demoSignedOutMenu = false,
         introActive = false;

    juce::AudioFormatManager formatManager;
    // The waveform and its cache, whose thread reads the file's samples, exist from the first file staged on.
    std::unique_ptr<juce::AudioThumbnailCache> thumbCache;
    std::unique_ptr<juce::AudioThumbnail> thumbnail;
    juce::AudioThumbnail& waveform();
    juce::AudioDeviceManager deviceManager;
    bool deviceReady = false, deviceOpening = false;
    juce::AudioSourcePlayer player;
    juce::AudioTransportSource transport;
    std::unique_ptr<juce::AudioFormatReaderSource> readerSource;
    bool auditionUnreadable = false; // no format reads the staged file: no waveform, no audition

    // What the panel shows that changes without an event of the panel's own: the client's words and progress
    // from its worker, the audition's position, the waveform still being read, the copied flash counting down,
    // and the face. The tick and the client's change calls repaint only when this changed; the panel's own
    // changes repaint where they happen.
    struct MovingParts
    {
        int clientState = 0, progressPermille = 0;
        bool copiedShown = false;
        juce::String statusText, linkUrl, email, name, avatar;
        double auditionSeconds = 0.0;
        bool playing = false;
        juce::int64 waveformSamples = 0;
        Face face = Face::SignedOut;

        bool operator==(const MovingParts& other) const;
    };
    MovingParts movingParts() const;
    MovingParts shownParts;

private:
    // Counts the panel's running workers so that the destructor can wait for them before the format
    // and device managers they use are destroyed.
    class Workers
    {
    public:
        bool begin();
        void end();
        void closeAndWait();
        bool closing();

    private:
        std::mutex lock;
        std::condition_variable idle;
        int running = 0;
        bool closed = false;
    };

    void clickConfirmCard(juce::Point<float> at);
    void clickAccountMenu(juce::Point<float> at);
    void clickIntro(juce::Point<float> at);
    void clickSettings(juce::Point<float> at);
    void clickFace(juce::Point<float> at);
    bool overLiveArea(juce::Point<float> at) const;
    juce::PopupMenu::Options popupOptionsAt(juce::Rectangle<float> area);
    // Opens a drop-down menu under the area; picked gets the chosen item's id (never 0, a dismissed menu).
    void showDropDown(juce::PopupMenu& menu, juce::Rectangle<float> area, std::function<void(int)> picked);

    juce::TextEditor& makeEditor(std::unique_ptr<juce::TextEditor>& editor, const juce::Font& font);
    void makeEditors();
    bool fieldsOnView() const;
    void keepEditorsOnlyWhileOnView();
    static juce::String FieldsKept::*keptFor(EditorSlot slot);
    juce::Font wordsFont(float xHeight) const;

    void paintShadow(juce::Graphics& g, int plateHeight);
    void paintPlate(juce::Graphics& g, Face face);
    void showEditorsFor(Face face);
    void layOutHeader(Face face);
    void layOutFace(Face face);
    void layOutFull();
    void layOutSettings();
    void layOutMenu();
    void layOutDlConfirm(Face face);
    // Where a word, a key or a tag lies (plate units): the same boxes their painting returns.
    juce::Rectangle<float> wordBox(const juce::String& text, float x, float y, int align) const;
    juce::Rectangle<float> orangeKeyBox(float cy, const juce::String& label) const;
    juce::Rectangle<float> tagBox(const juce::String& label, float right, float middle) const;
    float wordsWidth(const juce::String& text) const;
    // The labels of the keys whose label follows the state; the painting and the layout read the same ones.
    juce::String signInKeyLabel() const;
    juce::String transportKeyLabel() const;
    juce::String goKeyLabel() const;
    juce::String confirmKeyLabel() const;
    bool waveformClickable() const;
    void paintHeader(juce::Graphics& g, Face face);
    void paintFace(juce::Graphics& g, Face face);
    void paintIdle(juce::Graphics& g);
    void paintFull(juce::Graphics& g);
    void paintFullGlassSent(juce::Graphics& g);
    void paintFullGlassStaged(juce::Graphics& g);
    void paintFullRows(juce::Graphics& g);
    void paintFullBottom(juce::Graphics& g);
    void bottomLine(juce::Graphics& g, const juce::String& text, float room, juce::Colour colour);
    void paintWaveform(juce::Graphics& g, float progress);
    void paintSignedOut(juce::Graphics& g);
    void paintIntro1(juce::Graphics& g);
    void paintIntro2(juce::Graphics& g);
    void paintSettings(juce::Graphics& g);
    void paintSettingsEmpty(juce::Graphics& g);
    void paintMenu(juce::Graphics& g);
    void paintDlConfirm(juce::Graphics& g, Face face);
    juce::String paintPicture(juce::Graphics& g, juce::Rectangle<float> r, bool accountLook);

    juce::Rectangle<float> word(juce::Graphics& g, const juce::String& text, float x, float y, juce::Colour colour,
                                int align, float size, bool numbers, const char* surface, float condensed = 1.0f);
    // A line of ordinary words in at most maxWidth: set slightly condensed when it overflows a little, else
    // broken after a word onto a second line at secondLineY when the face has room there (0: it has none),
    // else shortened with an ellipsis.
    juce::Rectangle<float> fittedWord(juce::Graphics& g, const juce::String& text, float x, float y,
                                      juce::Colour colour, int align, float maxWidth, const char* surface,
                                      float secondLineY = 0.0f);
    juce::Rectangle<float> orangeKey(juce::Graphics& g, float cy, const juce::String& label, int state);
    juce::Rectangle<float> tagButton(juce::Graphics& g, const juce::String& label, float right, float middle);
    void chevronDown(juce::Graphics& g, float x, float y, juce::Colour colour);
    void choiceRow(juce::Graphics& g, const juce::String& label, float y, const juce::String& value,
                   juce::Colour valueColour, bool chevron);
    void fieldText(juce::Graphics& g, const juce::TextEditor& editor, float x, float y, float width, float height,
                   const juce::String& placeholder, bool shortenHidden);
    juce::String fileLine() const;
    void deliverLinkIfAnswered(bool idle);
    void followFaceHeight();
    // The tick runs while something moves on a shown panel: an operation of the client (its progress and words),
    // the audition playing, the waveform being read, the copied flash; and while a request made on the shown
    // panel waits for the client to be idle. Everything else that changes what is shown comes with an event.
    bool somethingMoves() const;
    bool requestWaits() const;
    void tickOnlyWhileNeeded();
    void wireReader(const juce::File& file, std::unique_ptr<juce::AudioFormatReader> reader,
                    std::unique_ptr<juce::AudioFormatReader> thumbReader);
    void deviceOpened(const juce::String& error);
    void startTransport();

    // The drop shadow, cached per plate height and display scale.
    juce::Image shadowImage;
    juce::Rectangle<float> shadowKey;
    float shadowScale = 0.0f;

    // The face's plate picture resampled to the display's pixels, cached per picture and display scale.
    juce::Image plateImage;
    const juce::Image* plateSource = nullptr;
    float plateScale = 0.0f;

    // The decoded account picture, cached per source text.
    juce::String pictureSource;
    juce::Image pictureImage;

    Workers workers;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(HelperPanel)
};
