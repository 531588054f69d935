#pragma once

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

/** The bounce watcher's state store: named text values in JUCE's XML properties format
    (<PROPERTIES><VALUE name="..." val="..."/>...</PROPERTIES>), the file private to this user.

    The store remembers every file ever sent, so it only grows. Loading parses the file once into a hash map;
    saving appends the values changed since the last save just before the closing tag (a later VALUE of the
    same name replaces an earlier one when the file is read, by JUCE too), so a save costs what changed, not
    what the store holds. When the file holds twice as many records as the store has names, or its end could
    not be read, a save writes the whole file anew instead, through a temporary file renamed over it.
    Every save is on the disk before it returns: an append with one sync of the file's data, a whole write with
    the file's and its folder's.

    A damaged file loses nothing silently: loading reads on past what it cannot read, keeps the damaged file
    under a name of its own ("VerdaneBounce-damaged-<time>.settings", never replacing one), logs what was lost
    and writes what was recovered whole.

    Thread-safe: the watcher uses it on the message thread, and records an upload's answer from the client's
    pool the moment it arrives. */
class BounceStore
{
public:
    /** Reads the file, when there is one. */
    explicit BounceStore(const juce::File& file);

    juce::String get(const juce::String& name) const;
    int getInt(const juce::String& name, int fallback) const;

    /** The keys whose value named key + ".state" is one of `states`, e.g. the files whose link arrived. */
    std::vector<juce::String> keysInState(std::initializer_list<const char*> states) const;

    /** Changes the loaded value; it reaches the file at the next save. */
    void set(const juce::String& name, const juce::String& value);

    /** Writes the changes since the last save and syncs them to the disk. False when that failed; the changes
        are then written by the next save. */
    bool save();

    bool hasUnsavedChanges() const;

    /** What loading found damaged and lost, and where the damaged file was kept; empty when the file read whole. */
    juce::String damageReport() const;

    const juce::File file;

private:
    void load();
    void keepDamagedCopy(const char* text, const std::vector<std::pair<juce::int64, juce::int64>>& lost);
    bool appendChanges(const std::string& records);
    bool rewrite();
    std::string recordsOf(const std::vector<juce::String>& names) const;
    std::string documentText() const;
    void setLoaded(const juce::String& name, const juce::String& value);

    /** The standard library's hash of the UTF-8 bytes: JUCE's own string hash crowds keys that differ only
        in their digits into few buckets. */
    struct Hash
    {
        size_t operator()(const juce::String& text) const
        {
            return std::hash<std::string_view>()(std::string_view(text.toRawUTF8(), text.getNumBytesAsUTF8()));
        }
    };

    mutable std::mutex lock;
    std::unordered_map<juce::String, juce::String, Hash> values;
    std::vector<juce::String> names;   // in the order they first appeared, the order a rewrite keeps
    std::vector<juce::String> changed; // names changed since the last save, each once
    std::unordered_set<juce::String, Hash> isChanged;
    juce::int64 closingTagAt = -1; // byte offset of "</PROPERTIES>" in the file; -1: the next save rewrites
    size_t recordsInFile = 0;
    juce::String damage;
};
