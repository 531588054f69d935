#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel
{
class BoundedNumbers;

/** The skinned art of the receiver's screens, one instance per process (`shared()`).

    The art folder holds one folder per face ("open", "collapsed", "receiver"), each with a "face.json" that
    places the face's pictures in two pixel densities (the 2.2x and the 3.3x set), and one "MANIFEST.sha256"
    with the signed-off digest of each picture. Everything is read once, when the instance is built; the
    pictures' digests are checked on a thread of the instance's own, so that no host thread waits for the
    hashing. Until the check has finished the art is not drawn (`checked()` is false); when a face fails to load
    or a picture is not the signed-off one, `errorText()` holds the reason and every face draws that text
    instead of the art.

    Threads: `shared()` may be called from any thread (the instance is built under a lock). The check's thread
    writes only the error text, which is read once `checked()` has turned true; it has ended when
    `waitForCheck()` returns and before the instance is deleted. Everything else, lazy picture loading and the
    composition cache included, is message-thread only and takes no lock; every plug-in instance of the
    process draws through the same records. */
class FaceArt
{
public:
    enum class Face
    {
        open = 0,
        collapsed = 1,
        receiver = 2
    };

    /** What one key shows. An empty state draws nothing; `under` is drawn beneath `state` and cross-faded
        with `mix` while mix is below 0.999; `dy` nudges the key's pictures down, in design units. */
    struct KeyState
    {
        juce::String state;
        float mix = 1.0f;
        float dy = 0.0f;
        juce::String under;
    };

    /** A named key area, in design units. */
    struct KeyBox
    {
        juce::String name;
        juce::Rectangle<float> box;
    };

    /** One key picture in up to two sets: index 0 is the 2.2x set, index 1 the 3.3x set. */
    struct Sprite
    {
        juce::String key, state, context, neighbour, neighbourState;
        std::array<juce::String, 2> file;
        std::array<juce::Rectangle<int>, 2> rect;
        std::array<juce::Image, 2> picture;
    };

    /** One picture placed in the composed face, in pixels of the set. */
    struct Item
    {
        Sprite* sprite = nullptr;
        juce::Point<int> position;
        float alpha = 1.0f;
    };

    static constexpr std::array<double, 2> kSetScale{2.2, 3.3};
    static const juce::Colour kGround;

    /** The process's single instance, built on first use; deleted at JUCE's shutdown. */
    static FaceArt& shared();

    ~FaceArt();

    /** Whether the pictures' check has finished; until then nothing of the art is drawn. */
    bool checked() const { return checkDone.load(std::memory_order_acquire); }

    /** Returns once the pictures' check has finished: a plug-in instance leaves no thread behind it. */
    void waitForCheck();

    /** Waits for the check of the shared instance, when there is one; never builds one. */
    static void waitForSharedCheck();

    /** Empty while the art is usable or still being checked; otherwise the text shown in place of every face. */
    const juce::String& errorText() const;

    /** The area that the key's pictures can cover, in design units; empty for an unknown key. */
    juce::Rectangle<float> keyArea(Face face, const juce::String& key) const;

    /** The named well of the face in design units, or the empty rectangle when the face has none. */
    juce::Rectangle<float> well(Face face, const juce::String& name) const;

    /** The face's key boxes in file order. */
    const std::vector<KeyBox>& keyBoxes(Face face) const;

    /** The face's design size; the face's known size when its "face.json" failed or gave none. */
    juce::Point<float> designSize(Face face) const;

    /** The picture of the key in the state (empty context preferred); the 3.3x set when set > 0.
        A null image while the error is set or when nothing matches. */
    juce::Image spriteImage(Face face, const juce::String& key, const juce::String& state, int set);

    /** The face's panel picture of the set (3.3x when set > 0); a null image while the error is set. */
    juce::Image panelImage(Face face, int set);

    /** Draws the face at the context's origin, one design unit per unit of the context, composed from the
        key states at the context's physical pixel density. Only keys whose pictures changed since the last
        draw of the face are recomposed. Message thread only. */
    void draw(juce::Graphics& g, Face face, const std::map<juce::String, KeyState>& keyStates);

private:
    friend class FaceArtHolder;
    friend struct FaceArtTestSeam;

    struct OneFace
    {
        juce::String folder;
        juce::Point<float> designSize;
        std::vector<KeyBox> keys;
        std::vector<juce::String> keyOrder;
        std::vector<Sprite> sprites;
        std::array<juce::String, 2> panelFile;
        std::array<juce::Image, 2> panelPicture;
        std::map<juce::String, juce::Rectangle<float>> wells;

        // Composition cache.
        bool valid = false;
        double lastScale = 0.0;
        int lastSet = 0;
        std::vector<Item> items;
        juce::Image composed;
        juce::Image shown;

        // The regions that the last draw composed (empty when nothing changed).
        std::vector<juce::Rectangle<int>> lastRegions;
    };

    explicit FaceArt(const juce::File& artRoot);

    /** Puts art in the place of the shared instance and hands back the one it replaces. */
    static std::unique_ptr<FaceArt> exchangeShared(std::unique_ptr<FaceArt> art);

    static juce::File defaultRoot();

    void load(OneFace& face, const juce::String& folderName);
    static void addFileEntry(OneFace& face, const juce::var& entry, BoundedNumbers& numbers);
    void verifyManifest();

    OneFace& record(Face face) { return faces[static_cast<size_t>(face)]; }
    const OneFace& record(Face face) const { return faces[static_cast<size_t>(face)]; }

    juce::Image image(OneFace& face, Sprite& sprite, int set);
    juce::Image panel(OneFace& face, int set);

    std::vector<Item> resolve(OneFace& face, const std::map<juce::String, KeyState>& keyStates, int set);
    void update(OneFace& face, const std::map<juce::String, KeyState>& keyStates, double scale);
    juce::Image blankComposed(OneFace& face, int set);
    void compose(OneFace& face, juce::Rectangle<int> region, int set);
    static void reduce2(const juce::Image& source, juce::Image& destination, juce::Rectangle<int> region);

    bool usable() const { return checked() && error.isEmpty(); }
    static void rescaleRegion(const juce::Image& source, juce::Image& destination, juce::Rectangle<int> region);

    juce::File root;
    juce::String error;
    std::array<OneFace, 3> faces;
    std::atomic<bool> checkDone{false};
    std::mutex checkerLock;
    std::thread checker;
};

/** Owns the shared art and deletes it at JUCE's shutdown; a later `FaceArt::shared()` builds a new one. */
class FaceArtHolder : public juce::DeletedAtShutdown
{
public:
    ~FaceArtHolder() override;

private:
    friend class FaceArt;
    std::unique_ptr<FaceArt> art;
};
} // namespace quorvel
