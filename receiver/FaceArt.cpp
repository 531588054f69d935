/*
 * Loads the pictures and measurements of three faces and paints a face from the states of its
 * keys. The constructor reads each "face.json" at once, then a thread hashes the files listed in
 * the manifest; until that ends, drawing gives only the plain ground, and afterwards either the
 * error or the face. A draw turns key states into placed sprites, repaints just the regions that
 * differ from the previous draw into a full-size composition, and derives from it the picture for
 * the screen's scale. One shared instance sits in a holder behind a global lock.
 */
#include "FaceArt.h"

#include "FaceLayout.h"

#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace quorvel
{
const juce::Colour FaceArt::kGround{238, 238, 236};

namespace
{
// Guards both the holder pointer and the swap of the art inside it. It is not recursive, so no
// function that holds it may call shared().
std::mutex gHolderLock;
FaceArtHolder* gHolder = nullptr;

constexpr const char* kFaceFolders[] = {"open", "collapsed", "receiver"};
// The design size of each face, for when its art gives none: the screens keep their size and layout, and
// the reason is drawn where it can be read.
const juce::Point<float> kKnownDesignSizes[] = {{facelayout::open::width, facelayout::open::height},
                                                {facelayout::collapsed::width, facelayout::collapsed::height},
                                                {facelayout::receiver::width, facelayout::receiver::height}};

} // namespace

// The art's numbers are bounded so that no face, key or picture can ask for more memory than a face of a few
// thousand pixels a side: the largest design size and coordinate in design units, and in pixels of a set.
constexpr double kMaxDesignUnits = 1000.0;
// Limits each coordinate and each side of a picture, in the pixels of either set.
constexpr double kMaxPixels = 4096.0;

/** Reads the numbers of one "face.json" and keeps the name of the first one outside its bounds. A number out of
    bounds reads as 0, so nothing downstream ever sees it. */
class BoundedNumbers
{
public:
    // Coordinates keep the default lower limit and may be negative. Sizes pass 0.0 instead, so a
    // width of -5 reads as 0 and its name is kept.
    float designUnits(const juce::var& value, const juce::String& name, double low = -kMaxDesignUnits)
    {
        return static_cast<float>(bounded(value, name, low, kMaxDesignUnits));
    }

    int pixels(const juce::var& value, const juce::String& name, double low = -kMaxPixels)
    {
        return static_cast<int>(bounded(value, name, low, kMaxPixels));
    }

    const juce::String& firstOutOfBounds() const { return outOfBounds; }

private:
    double bounded(const juce::var& value, const juce::String& name, double low, double high)
    {
        // A missing number is not an error: it reads as 0 without its name being kept.
        if (value.isVoid())
            return 0.0;
        const auto v = static_cast<double>(value);
        if (std::isfinite(v) && v >= low && v <= high)
            return v;
        if (outOfBounds.isEmpty())
            outOfBounds = name;
        return 0.0;
    }

    juce::String outOfBounds;
};

namespace
{

// Element i of a JSON array, or void when the value is not an array or is too short: the art's numbers read as 0
// when they are missing, never past the end of an array.
juce::var element(const juce::var& array, int i)
{
    const auto* values = array.getArray();
    return values != nullptr ? (*values)[i] : juce::var();
}

juce::String text(const juce::var& value)
{
    return value.isVoid() ? juce::String() : value.toString();
}

// Widens a rectangle to even pixel coordinates, so that a region always covers whole 2 x 2 cells of the
// half-size reduction.
juce::Rectangle<int> evenAligned(juce::Rectangle<int> r)
{
    // The low bit also works for negative values: -3 goes down to -4 and up to -2. A span from 5
    // to 9 becomes 4 to 10.
    const auto floorEven = [](int v) { return v - (v & 1); };
    const auto ceilEven = [](int v) { return v + (v & 1); };
    return juce::Rectangle<int>::leftTopRightBottom(floorEven(r.getX()), floorEven(r.getY()), ceilEven(r.getRight()),
                                                    ceilEven(r.getBottom()));
}
} // namespace

// Builds the art on first use, or again if the holder has been destroyed since. The reference is
// used outside the lock, so it lasts only as long as that art is neither exchanged and dropped nor
// destroyed with its holder.
FaceArt& FaceArt::shared()
{
    const std::lock_guard<std::mutex> lock(gHolderLock);
    if (gHolder == nullptr)
    {
        auto* holder = new FaceArtHolder();
        holder->art.reset(new FaceArt(defaultRoot()));
        gHolder = holder;
    }
    return *gHolder->art;
}

std::unique_ptr<FaceArt> FaceArt::exchangeShared(std::unique_ptr<FaceArt> art)
{
    // Makes sure a holder exists before the swap. It has to come before the lock, which shared()
    // takes itself.
    shared();
    const std::lock_guard<std::mutex> lock(gHolderLock);
    std::swap(gHolder->art, art);
    // The previous art goes to the caller, who decides how long references to it stay valid.
    return art;
}

FaceArtHolder::~FaceArtHolder()
{
    {
        const std::lock_guard<std::mutex> lock(gHolderLock);
        // Another holder may be the current one by now; only this one's own registration is
        // cleared.
        if (gHolder == this)
            gHolder = nullptr;
    }
    // Destroying the art joins its check thread, which may still be hashing files, so this happens
    // after the lock is released.
    art.reset();
}

juce::File FaceArt::defaultRoot()
{
    const auto named = juce::SystemStats::getEnvironmentVariable("QUORVEL_FACE_ART_DIR", {});
    // A relative name is taken from the working directory; an absolute one is used as it stands.
    if (named.isNotEmpty())
        return juce::File::getCurrentWorkingDirectory().getChildFile(named);

    // The plug-in's binary sits in Contents/<architecture>/; the art in Contents/Resources/face.
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile)
        .getParentDirectory()
        .getParentDirectory()
        .getChildFile("Resources")
        .getChildFile("face");
}

FaceArt::FaceArt(const juce::File& artRoot) : root(artRoot)
{
    // The index ties a face to its folder name and its fallback size, so both tables must keep the
    // order of the faces.
    for (size_t i = 0; i < faces.size(); ++i)
    {
        load(faces[i], kFaceFolders[i]);
        if (faces[i].designSize.x <= 0.0f || faces[i].designSize.y <= 0.0f)
            faces[i].designSize = kKnownDesignSizes[i];
    }
    // With a loading error there is nothing to hash: the check counts as done at once, and the
    // first draw can show the reason.
    if (error.isNotEmpty())
    {
        checkDone.store(true, std::memory_order_release);
        return;
    }
    // From here until checkDone is set, the error text belongs to the check thread. The flag is
    // stored last, with release order, so a reader that acquires it also sees the finished text.
    checker = std::thread(
        [this]
        {
            juce::Thread::setCurrentThreadName("face art check");
            verifyManifest();
            checkDone.store(true, std::memory_order_release);
        });
}

FaceArt::~FaceArt()
{
    // The thread works on this object's root and error, so it must end before the members go.
    waitForCheck();
}

void FaceArt::waitForCheck()
{
    // Two callers must not join the same thread: the second waits for the lock and then finds
    // nothing left to join.
    const std::lock_guard<std::mutex> lock(checkerLock);
    if (checker.joinable())
        checker.join();
}

void FaceArt::waitForSharedCheck()
{
    // The lock is held through the join, so the art cannot be exchanged or freed meanwhile; calls
    // to shared() wait as well.
    const std::lock_guard<std::mutex> lock(gHolderLock);
    if (gHolder != nullptr && gHolder->art != nullptr)
        gHolder->art->waitForCheck();
}

const juce::String& FaceArt::errorText() const
{
    static const juce::String none;
    // While the check runs, its thread may be writing the error, so the caller gets an empty text
    // instead.
    return checked() ? error : none;
}

// Joins the rectangles of all the key's sprites from both picture sets, each divided by its set's
// scale to bring them to design units. The empty start adds nothing to the union, and an unknown
// key gives an empty area.
juce::Rectangle<float> FaceArt::keyArea(Face which, const juce::String& key) const
{
    juce::Rectangle<float> area;
    for (const auto& sprite : record(which).sprites)
        if (sprite.key == key)
            for (size_t set = 0; set < sprite.rect.size(); ++set)
                area = area.getUnion(sprite.rect[set].toFloat() / static_cast<float>(kSetScale[set]));
    return area;
}

void FaceArt::load(OneFace& face, const juce::String& folderName)
{
    const auto folder = root.getChildFile(folderName);
    face.folder = folder.getFullPathName();

    const auto jsonFile = folder.getChildFile("face.json");
    const auto parsed = jsonFile.existsAsFile() ? juce::JSON::parse(jsonFile.loadFileAsString()) : juce::var();
    // An absent file, text that does not parse and a top-level value other than an object all end
    // here.
    if (parsed.getDynamicObject() == nullptr)
    {
        error = "the face art is missing (" + jsonFile.getFullPathName() + ")";
        return;
    }

    BoundedNumbers numbers;
    const auto& units = parsed["face_design_units"];
    face.designSize = {numbers.designUnits(element(units, 0), "face_design_units", 0.0),
                       numbers.designUnits(element(units, 1), "face_design_units", 0.0)};

    const auto& layout = parsed["layout_design_units"];
    if (auto* keys = layout["keys"].getDynamicObject())
        for (const auto& member : keys->getProperties())
        {
            const auto& key = member.value;
            const auto name = "keys/" + member.name.toString();
            // One "size" serves for both sides of a key unless "w" or "h" replaces it.
            const auto size = numbers.designUnits(key["size"], name, 0.0);
            const auto w = key.hasProperty("w") ? numbers.designUnits(key["w"], name, 0.0) : size;
            const auto h = key.hasProperty("h") ? numbers.designUnits(key["h"], name, 0.0) : size;
            const auto cx = numbers.designUnits(key["cx"], name);
            const auto cy = numbers.designUnits(key["cy"], name);
            // The art gives centres while the boxes need the top-left corner: centre 100, 50 with
            // size 20 becomes x 90, y 40, 20 by 20.
            face.keys.push_back({member.name.toString(), {cx - w / 2.0f, cy - h / 2.0f, w, h}});
        }
    if (auto* wells = layout["wells"].getDynamicObject())
        for (const auto& member : wells->getProperties())
        {
            // The four elements are x, y, width and height; only the last two must not be
            // negative.
            const auto& v = member.value;
            const auto name = "wells/" + member.name.toString();
            face.wells[member.name.toString()] = {
                numbers.designUnits(element(v, 0), name), numbers.designUnits(element(v, 1), name),
                numbers.designUnits(element(v, 2), name, 0.0), numbers.designUnits(element(v, 3), name, 0.0)};
        }

    if (auto* files = parsed["files"].getArray())
        for (const auto& entry : *files)
            addFileEntry(face, entry, numbers);

    // Checked once after everything is read, since the reader keeps the first bad name by itself.
    // The whole face is then emptied rather than used with zeros in place of the bad numbers.
    if (numbers.firstOutOfBounds().isNotEmpty())
    {
        error = "the face art has a number out of bounds (" + numbers.firstOutOfBounds() + " in " +
                jsonFile.getFullPathName() + ")";
        face = OneFace();
        face.folder = folder.getFullPathName();
    }
}

// Files one picture under its sprite. The two scales of a sprite arrive as separate entries and
// are merged when key, state and context agree, so a sprite ends up with a file and a rectangle
// for each set.
void FaceArt::addFileEntry(OneFace& face, const juce::var& entry, BoundedNumbers& numbers)
{
    // Any scale text other than "3.3x", even a missing one, lands in set 0.
    const auto set = text(entry["scale"]) == "3.3x" ? 1 : 0;
    const auto file = text(entry["file"]);
    if (text(entry["role"]) == "panel")
    {
        face.panelFile[static_cast<size_t>(set)] = file;
        return;
    }
    // Reference lines are drawing aids of the artwork, never part of the face.
    if (file.contains("_ref_line_"))
        return;

    const auto key = text(entry["key"]);
    const auto state = text(entry["state"]);
    const auto context = text(entry["context"]);
    auto found =
        std::find_if(face.sprites.begin(), face.sprites.end(),
                     [&](const Sprite& s) { return s.key == key && s.state == state && s.context == context; });
    if (found == face.sprites.end())
    {
        Sprite sprite;
        sprite.key = key;
        sprite.state = state;
        sprite.context = context;
        // The neighbour condition comes from the entry that creates the sprite; a later entry for
        // the other scale adds only its file and rectangle.
        sprite.neighbour = text(entry["neighbour"]);
        sprite.neighbourState = text(entry["neighbour_state"]);
        face.sprites.push_back(std::move(sprite));
        found = std::prev(face.sprites.end());
        // The first appearance of a key fixes its place in the paint order, so the order of the
        // entries in the JSON decides which key lies on top.
        if (std::find(face.keyOrder.begin(), face.keyOrder.end(), key) == face.keyOrder.end())
            face.keyOrder.push_back(key);
    }

    const auto& origin = entry["origin_px"];
    const auto& size = entry["size_px"];
    found->file[static_cast<size_t>(set)] = file;
    const auto name = "files/" + file;
    found->rect[static_cast<size_t>(set)] = {
        numbers.pixels(element(origin, 0), name), numbers.pixels(element(origin, 1), name),
        numbers.pixels(element(size, 0), name, 0.0), numbers.pixels(element(size, 1), name, 0.0)};
}

// Runs on the check thread and stops at the first file that is missing or differs, leaving the
// reason in the error text.
void FaceArt::verifyManifest()
{
    const auto manifest = root.getChildFile("MANIFEST.sha256");
    juce::StringArray lines;
    if (manifest.existsAsFile())
        lines.addLines(manifest.loadFileAsString());

    auto checked = 0;
    for (const auto& line : lines)
    {
        if (line.trim().isEmpty())
            continue;
        // Digest and path are parted by two spaces, and the path counts from behind
        // "assets/face/": "x/assets/face/open/a.png" becomes "open/a.png". A line without either
        // part leaves the path empty, which names the art folder and not a file, so the check
        // fails on it.
        const auto separator = line.indexOf("  ");
        const auto digest = separator < 0 ? line : line.substring(0, separator);
        const auto rest = separator < 0 ? juce::String() : line.substring(separator + 2);
        const auto marker = rest.indexOf("assets/face/");
        const auto path = marker < 0 ? juce::String() : rest.substring(marker + juce::String("assets/face/").length());

        const auto file = root.getChildFile(path);
        if (!file.existsAsFile())
        {
            error = "a picture of the face is missing: " + path;
            return;
        }
        // The comparison is case-sensitive and toHexString writes lower case, so the manifest's
        // digests must be lower case too.
        if (juce::SHA256(file).toHexString() != digest)
        {
            error = "a picture of the face is not the signed-off one: " + path;
            return;
        }
        ++checked;
    }
    // Covers an absent manifest and one with nothing but blank lines; without this, an empty list
    // would pass as a successful check.
    if (checked == 0)
        error = "the face art's manifest is missing (" + manifest.getFullPathName() + ")";
}

juce::Rectangle<float> FaceArt::well(Face face, const juce::String& name) const
{
    const auto& wells = record(face).wells;
    const auto found = wells.find(name);
    // An unknown name gives an empty rectangle.
    return found == wells.end() ? juce::Rectangle<float>() : found->second;
}

const std::vector<FaceArt::KeyBox>& FaceArt::keyBoxes(Face face) const
{
    return record(face).keys;
}

juce::Point<float> FaceArt::designSize(Face face) const
{
    return record(face).designSize;
}

juce::Image FaceArt::spriteImage(Face which, const juce::String& key, const juce::String& state, int set)
{
    if (!usable())
        return {};
    auto& face = record(which);
    const auto matches = [&](const Sprite& s) { return s.key == key && s.state == state; };
    // A sprite without a context is preferred; only when there is none does the first one of any
    // context stand in.
    auto found = std::find_if(face.sprites.begin(), face.sprites.end(),
                              [&](const Sprite& s) { return matches(s) && s.context.isEmpty(); });
    if (found == face.sprites.end())
        found = std::find_if(face.sprites.begin(), face.sprites.end(), matches);
    return found == face.sprites.end() ? juce::Image() : image(face, *found, set > 0 ? 1 : 0);
}

juce::Image FaceArt::panelImage(Face face, int set)
{
    return usable() ? panel(record(face), set > 0 ? 1 : 0) : juce::Image();
}

juce::Image FaceArt::image(OneFace& face, Sprite& sprite, int set)
{
    // Pictures are loaded on first use and kept in the sprite. A failed load leaves the slot
    // invalid, so the next call tries again.
    auto& picture = sprite.picture[static_cast<size_t>(set)];
    if (!picture.isValid() && sprite.file[static_cast<size_t>(set)].isNotEmpty())
        picture = juce::ImageFileFormat::loadFrom(
            juce::File(face.folder).getChildFile(sprite.file[static_cast<size_t>(set)]));
    return picture;
}

juce::Image FaceArt::panel(OneFace& face, int set)
{
    // Cached in the same way as the sprites, one slot for each set.
    auto& picture = face.panelPicture[static_cast<size_t>(set)];
    if (!picture.isValid() && face.panelFile[static_cast<size_t>(set)].isNotEmpty())
        picture = juce::ImageFileFormat::loadFrom(
            juce::File(face.folder).getChildFile(face.panelFile[static_cast<size_t>(set)]));
    return picture;
}

void FaceArt::draw(juce::Graphics& g, Face which, const std::map<juce::String, KeyState>& keyStates)
{
    auto& face = record(which);
    // This test has to come before the error is read, because the check thread may still be
    // writing it.
    if (!checked())
    {
        g.fillAll(kGround);
        return;
    }
    if (error.isNotEmpty())
    {
        // The message is fitted into the design size less 20 units a side; the lower limit of 0
        // keeps a tiny face from giving a negative size.
        const auto w = static_cast<int>(face.designSize.x);
        const auto h = static_cast<int>(face.designSize.y);
        g.fillAll(kGround);
        g.setColour(juce::Colours::black);
        g.drawFittedText(error, {20, 20, juce::jmax(0, w - 40), juce::jmax(0, h - 40)}, juce::Justification::centred,
                         4);
        return;
    }

    const auto scale = static_cast<double>(g.getInternalContext().getPhysicalPixelScaleFactor());
    update(face, keyStates, scale);
    if (!face.shown.isValid())
        return;

    const juce::Graphics::ScopedSaveState saved(g);
    // The shown picture is already in physical pixels, so the context's scale is cancelled. At
    // scale 2.2 a face 400 units wide is a picture of 880 pixels and covers 400 units again.
    g.addTransform(juce::AffineTransform::scale(static_cast<float>(1.0 / scale)));
    g.drawImageAt(face.shown, 0, 0);
}

namespace
{
// The first sprite of the key in the state whose neighbour condition holds for these key states.
FaceArt::Sprite* findSprite(std::vector<FaceArt::Sprite>& sprites, const juce::String& key, const juce::String& state,
                            const std::map<juce::String, FaceArt::KeyState>& keyStates)
{
    // The order of the sprites matters, since the first match wins: an unconditional sprite hides
    // conditional ones of the same key and state behind it. A neighbour without an entry in the
    // key states never matches.
    for (auto& sprite : sprites)
    {
        if (sprite.key != key || sprite.state != state)
            continue;
        if (sprite.neighbour.isEmpty())
            return &sprite;
        const auto neighbour = keyStates.find(sprite.neighbour);
        if (neighbour != keyStates.end() && neighbour->second.state == sprite.neighbourState)
            return &sprite;
    }
    return nullptr;
}

juce::Rectangle<int> itemArea(const FaceArt::Item& item, int set)
{
    // Only the size comes from the rectangle; the item's position already includes the nudge.
    return item.sprite->rect[static_cast<size_t>(set)].withPosition(item.position);
}

std::vector<const FaceArt::Item*> itemsOfKey(const std::vector<FaceArt::Item>& items, const juce::String& key)
{
    std::vector<const FaceArt::Item*> group;
    for (const auto& item : items)
        if (item.sprite->key == key)
            group.push_back(&item);
    return group;
}

bool sameItems(const std::vector<const FaceArt::Item*>& a, const std::vector<const FaceArt::Item*>& b)
{
    // With both ends given, lists of different length compare as unequal, so a key that appears or
    // vanishes counts as changed.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const FaceArt::Item* x, const FaceArt::Item* y)
                      { return x->sprite == y->sprite && x->position == y->position && x->alpha == y->alpha; });
}
} // namespace

// Lists the sprites to paint, bottom first. Items point into face.sprites, and the face keeps them
// until the next update, so that vector must not grow or be reordered once items exist.
std::vector<FaceArt::Item> FaceArt::resolve(OneFace& face, const std::map<juce::String, KeyState>& keyStates, int set)
{
    std::vector<Item> items;
    for (const auto& key : face.keyOrder)
    {
        // A key without a state contributes nothing, and the panel shows in its place.
        const auto found = keyStates.find(key);
        if (found == keyStates.end() || found->second.state.isEmpty())
            continue;
        const auto& keyState = found->second;

        // The nudge is whole pixels of the 1.1 face: 2 of the 2.2x set, 3 of the 3.3x set; halves go to even.
        const auto nudge = static_cast<int>(std::nearbyint(keyState.dy * 1.1f)) * (set == 0 ? 2 : 3);
        const auto add = [&](const juce::String& state, float alpha)
        {
            if (auto* sprite = findSprite(face.sprites, key, state, keyStates))
            {
                const auto& rect = sprite->rect[static_cast<size_t>(set)];
                // Only y is nudged. With dy = 2, 2.2 rounds to 2, which moves the sprite by 4
                // pixels in set 0 and 6 in set 1.
                items.push_back({sprite, {rect.getX(), rect.getY() + nudge}, alpha});
            }
        };

        // A cross-fade paints the old state fully opaque and the new one over it: mix 0.3 gives
        // under at 1.0 and state at 0.3, so the panel does not show through halfway. Near either
        // end only one of the two is painted, at full opacity.
        const auto hasUnder = keyState.under.isNotEmpty();
        if (hasUnder && keyState.mix < 0.999f)
            add(keyState.under, 1.0f);
        if (!hasUnder || keyState.mix > 0.001f)
            add(keyState.state, hasUnder && keyState.mix < 0.999f ? keyState.mix : 1.0f);
    }
    return items;
}

void FaceArt::update(OneFace& face, const std::map<juce::String, KeyState>& keyStates, double scale)
{
    // The limit sits just above 2.2, so a scale of 2.2 with a small float error still takes set 0.
    const auto set = scale > 2.21 ? 1 : 0;
    auto items = resolve(face, keyStates, set);
    // At 1.1 the picture is exactly half of set 0, so whole 2 x 2 cells can be averaged instead of
    // using the resampling filter.
    const auto halfSize = std::abs(scale - 1.1) < 0.01 && set == 0;
    auto& regions = face.lastRegions;
    regions.clear();

    // A first draw or a change of set or scale makes the kept pixels useless, so everything is
    // painted anew.
    if (!face.valid || set != face.lastSet || std::abs(scale - face.lastScale) > 0.000001)
    {
        face.composed = blankComposed(face, set);
        regions.push_back(face.composed.getBounds());
        if (halfSize)
            face.shown = juce::Image(juce::Image::ARGB, juce::jmax(1, face.composed.getWidth() / 2),
                                     juce::jmax(1, face.composed.getHeight() / 2), true);
    }
    else
    {
        for (const auto& key : face.keyOrder)
        {
            // face.items still holds the previous draw here. The area covers the key's old and new
            // places, so the pixels it leaves are repainted too.
            const auto before = itemsOfKey(face.items, key);
            const auto after = itemsOfKey(items, key);
            if (sameItems(before, after))
                continue;
            juce::Rectangle<int> area;
            for (const auto* group : {&before, &after})
                for (const auto* item : *group)
                    area = area.getUnion(itemArea(*item, set));
            regions.push_back(evenAligned(area).getIntersection(face.composed.getBounds()));
        }
    }

    // This must follow the comparison above and precede compose(), which paints from face.items.
    face.items = std::move(items);
    for (const auto& region : regions)
        compose(face, region, set);

    // At a set's own scale both images share the same pixels, so later changes to the composition
    // appear without a copy.
    if (std::abs(scale - kSetScale[static_cast<size_t>(set)]) < 0.01)
        face.shown = face.composed;
    else if (!halfSize)
    {
        const auto width = juce::jmax(1, juce::roundToInt(face.designSize.x * scale));
        const auto height = juce::jmax(1, juce::roundToInt(face.designSize.y * scale));
        // An image that still shares its pixels with the composition must be replaced as well, or
        // the rescaling would write into its own source. A new image starts blank, so the changed
        // regions alone are not enough and the whole face is rescaled.
        if (face.shown.getWidth() != width || face.shown.getHeight() != height || face.shown == face.composed)
        {
            face.shown = juce::Image(juce::Image::ARGB, width, height, true);
            regions.assign(1, face.composed.getBounds());
        }
        for (const auto& region : regions)
            rescaleRegion(face.composed, face.shown, region);
    }
    else
        for (const auto& region : regions)
            reduce2(face.composed, face.shown, region);

    face.lastSet = set;
    face.lastScale = scale;
    face.valid = true;
}

juce::Image FaceArt::blankComposed(OneFace& face, int set)
{
    // Without a panel picture the keys are composed on the ground at the face's size in the set's pixels.
    const auto picture = panel(face, set);
    // The panel's bounds start at 0, 0, so their bottom-right corner is the picture's width and
    // height.
    const auto size = picture.isValid()
                          ? picture.getBounds().getBottomRight()
                          : juce::Point<int>(juce::roundToInt(face.designSize.x * kSetScale[static_cast<size_t>(set)]),
                                             juce::roundToInt(face.designSize.y * kSetScale[static_cast<size_t>(set)]));
    return juce::Image(juce::Image::ARGB, juce::jmax(1, size.x), juce::jmax(1, size.y), true);
}

void FaceArt::compose(OneFace& face, juce::Rectangle<int> region, int set)
{
    if (region.isEmpty())
        return;
    juce::Graphics g(face.composed);
    // The clip confines the panel and the sprites, which are drawn at their full size, to the
    // region.
    g.reduceClipRegion(region);
    g.setColour(kGround);
    g.fillRect(region);
    const auto panelPicture = panel(face, set);
    if (panelPicture.isValid())
        g.drawImageAt(panelPicture, 0, 0);

    // The fill has wiped every key in the region, so unchanged keys that reach into it are painted
    // again too, in the same order as before.
    for (const auto& item : face.items)
    {
        if (!itemArea(item, set).intersects(region))
            continue;
        const auto picture = image(face, *item.sprite, set);
        if (!picture.isValid())
            continue;
        // Opacity stays set in the context, so each item sets its own, also when it is 1.
        g.setOpacity(item.alpha);
        g.drawImageAt(picture, item.position.x, item.position.y);
    }
}

void FaceArt::rescaleRegion(const juce::Image& source, juce::Image& destination, juce::Rectangle<int> region)
{
    if (region.isEmpty())
        return;
    // The ratios come from the real image sizes, because the shown size was rounded to whole
    // pixels.
    const auto sx = static_cast<float>(destination.getWidth()) / static_cast<float>(source.getWidth());
    const auto sy = static_cast<float>(destination.getHeight()) / static_cast<float>(source.getHeight());
    // The resampling filter reaches a little past a changed pixel, so the pixels just around the region are
    // drawn again too; inside the clip the result is that of rescaling the whole picture.
    constexpr int kFilterReach = 3;
    // At a ratio of 0.5 a region from 100 to 140 maps to 50 to 70 and grows to 47 to 73, then is
    // cut at the picture's edges.
    const auto area = region.toFloat()
                          .transformedBy(juce::AffineTransform::scale(sx, sy))
                          .getSmallestIntegerContainer()
                          .expanded(kFilterReach)
                          .getIntersection(destination.getBounds());
    if (area.isEmpty())
        return;

    // The area is resampled into a patch a little larger than itself, whose own edges the renderer treats as
    // edges of a picture, and only the area is taken from it.
    const auto patchArea = area.expanded(kFilterReach);
    juce::Image patch(juce::Image::ARGB, patchArea.getWidth(), patchArea.getHeight(), true);
    {
        // The block ends the drawing context before the patch's pixels are read.
        juce::Graphics g(patch);
        g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
        // The shift puts the patch area's top-left corner at 0, 0 of the patch while the source
        // keeps the alignment it has in the full picture.
        g.drawImageTransformed(source,
                               juce::AffineTransform::scale(sx, sy).translated(static_cast<float>(-patchArea.getX()),
                                                                               static_cast<float>(-patchArea.getY())),
                               false);
    }
    const juce::Image::BitmapData from(patch, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData to(destination, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                               juce::Image::BitmapData::writeOnly);
    // The area starts kFilterReach pixels inside the patch in both directions. Both images are
    // ARGB, so a row can be copied as raw bytes.
    for (int y = 0; y < area.getHeight(); ++y)
        std::memcpy(to.getLinePointer(y), from.getPixelPointer(kFilterReach, y + kFilterReach),
                    static_cast<size_t>(area.getWidth() * to.pixelStride));
}

void FaceArt::reduce2(const juce::Image& source, juce::Image& destination, juce::Rectangle<int> region)
{
    const juce::Image::BitmapData from(source, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData to(destination, juce::Image::BitmapData::writeOnly);
    // The end is rounded up, then limited to the destination: x 4 and width 6 give pixels 2 to 4.
    // For a source 881 wide the destination has 440 columns and the last source column is not
    // used. An empty region with even coordinates gives no pixels.
    const auto endX = juce::jmin((region.getX() + region.getWidth() + 1) / 2, destination.getWidth());
    const auto endY = juce::jmin((region.getY() + region.getHeight() + 1) / 2, destination.getHeight());
    for (auto y = region.getY() / 2; y < endY; ++y)
        for (auto x = region.getX() / 2; x < endX; ++x)
        {
            const juce::Colour cells[] = {from.getPixelColour(2 * x, 2 * y), from.getPixelColour(2 * x + 1, 2 * y),
                                          from.getPixelColour(2 * x, 2 * y + 1),
                                          from.getPixelColour(2 * x + 1, 2 * y + 1)};
            const auto average = [&](juce::uint8 (juce::Colour::*channel)() const noexcept)
            {
                // Starting at 2 rounds to the nearest value instead of down: 10, 10, 10 and 12
                // give 44 / 4 = 11. Four times 255 gives 1022 / 4 = 255, so the result always fits
                // a byte.
                auto sum = 2;
                for (const auto& cell : cells)
                    sum += (cell.*channel)();
                return static_cast<juce::uint8>(sum / 4);
            };
            to.setPixelColour(x, y,
                              juce::Colour(average(&juce::Colour::getRed), average(&juce::Colour::getGreen),
                                           average(&juce::Colour::getBlue), average(&juce::Colour::getAlpha)));
        }
}
} // namespace quorvel
