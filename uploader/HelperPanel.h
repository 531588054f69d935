#pragma once

#include <DarkMenu.h>
#include <ListenLaterClient.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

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
    };

    static constexpr int windowWidth = 388;
    static constexpr int timerHz = 15;
    static constexpr int copiedFlashTicks = 45;
    static constexpr const char* sharingUnavailableNotice = "sharing isn't available here - the link is copied.";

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
    // The time slot while uploading: the progress as a whole percentage (halves away from zero), or
    // "encoding" once the file is sent.
    static juce::String uploadTimeSlot(float progress);

    // The audition.
    void togglePlay();
    void loadAudition(const juce::File& file);
    void stopAudition();

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseUp(const juce::MouseEvent& event) override;
    void timerCallback() override;
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;
    void fileDragEnter(const juce::StringArray& files, int x, int y) override;
    void fileDragExit(const juce::StringArray& files) override;

    std::vector<DrawnWord> drawnWords;
    juce::StringArray menuLines;

    // Hooks the application fills; each is called only when set.
    std::function<void()> onClose;
    std::function<void()> onMoved;
    std::function<void()> onSetUpBounceFolder;
    std::function<void()> onChooseBounceFolder;
    std::function<void()> onStopWatching;
    std::function<void(int expiryIdx, juce::String pin, bool allowDownload, bool copyLink)> onBounceDefaults;
    std::function<void()> onIntroSeen;
    std::function<void()> onIntroDone;

    quorvel::ListenLaterClient& client;

    std::unique_ptr<juce::TextEditor> nameEditor, messageEditor, pinEditor, settingsPinEditor;
    std::unique_ptr<juce::FileChooser> chooser;
    std::unique_ptr<quorvel::ui::DarkMenu> menuLook;

    juce::File staged;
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
        backHit, shareHit, waveHit, playHit, copyHit;
    bool menuKeyPressed = false;

    juce::StringArray events;

    juce::Typeface::Ptr wordsTypeface, numbersTypeface;
    float wordsXRatio = 0.0f, numbersDigitRatio = 0.0f, numbersXRatio = 0.0f;

    bool demoSignedIn = false, demoAccount = false, demoUploading = false, demoSignedOutMenu = false,
         introActive = false;

    juce::AudioFormatManager formatManager;
    juce::AudioThumbnailCache thumbCache{2};
    std::unique_ptr<juce::AudioThumbnail> thumbnail;
    juce::AudioDeviceManager deviceManager;
    bool deviceReady = false, deviceOpening = false;
    juce::AudioSourcePlayer player;
    juce::AudioTransportSource transport;
    std::unique_ptr<juce::AudioFormatReaderSource> readerSource;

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

    juce::TextEditor& makeEditor(std::unique_ptr<juce::TextEditor>& editor, const juce::Font& font);
    juce::Font wordsFont(float xHeight) const;
    void deliverLinkIfAnswered(bool idle);
    void followFaceHeight();
    void wireReader(const juce::File& file, std::unique_ptr<juce::AudioFormatReader> reader);
    void deviceOpened(const juce::String& error);
    void startTransport();
    void drawFace(juce::Graphics& g, juce::Rectangle<float> body);
    void drawLine(juce::Graphics& g, const juce::String& text, juce::Rectangle<float>& area, juce::Colour colour);

    Workers workers;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(HelperPanel)
};
