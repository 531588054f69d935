#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <utility>

namespace quorvel
{

/** The per-user settings file that Tavlo Uploader and Tavlo Receiver share.

    On Linux it lies at $XDG_CONFIG_HOME (default ~/.config) / "PalisorAudio" (or "PalisorAudio-" followed by
    the value of QUORVEL_SETTINGS_NS, when that variable is set, even to an empty value) / "Quorvel.settings",
    in JUCE's XML properties format. It holds the account token, so its folder is kept at mode 0700 and the
    file at 0600.

    Every change either program makes is one change operation: re-read the file so that the loaded copy
    holds exactly what the file holds, apply the change, save at once. The operation holds an advisory lock
    (flock) on "Quorvel.settings.lock" beside the file from the re-read to the save, so two programs changing
    the file at the same moment cannot write a stale copy over each other's changes. The format is JUCE's
    XML properties file; the file is written to a private (0600) temporary file beside it and renamed over it.
*/
class SharedSettings
{
public:
    static constexpr const char* tokenKey = "listenLaterToken";

    /** The storage options of the shared file: application "Quorvel", suffix ".settings", XML, per user,
        case-sensitive keys, 3000 ms save delay, no inter-process lock. The folder name is the absolute
        path of the settings folder, so JUCE's Linux default (a folder in the home directory) is not used. */
    static juce::PropertiesFile::Options options();

    /** The settings folder: $XDG_CONFIG_HOME/PalisorAudio[-<namespace>]. Read from the environment each call. */
    static juce::File folder();

    /** The settings file itself, "Quorvel.settings" in folder(). */
    static juce::File file();

    /** Points the store at the shared file and makes sure its folder exists with mode 0700. The store's user
        settings get no fallback: JUCE would open the same file a second time as the "common" settings and read
        through to that copy, which is never re-read, so a key removed from the file would stay readable. */
    static void open(juce::ApplicationProperties& store);

    /** Re-reads the file into the loaded copy so that it holds exactly what the file holds: values from the
        file replace loaded ones and keys the file no longer holds are dropped. A missing file gives an
        empty copy; a file that cannot be read leaves the copy as it was. Returns false in that last case. */
    static bool reread(juce::PropertiesFile& settings);

    /** The change operation: under the file's lock, re-read, apply `change` (a callable taking
        juce::PropertiesFile&), save at once. Runs on the message thread. Failures to lock, read or save are not
        reported; the operation goes on. */
    template <typename Change> static void change(juce::ApplicationProperties& store, Change&& change)
    {
        if (auto* settings = store.getUserSettings())
            SharedSettings::change(*settings, std::forward<Change>(change));
    }

    /** The change operation on the loaded copy of a settings file that a component holds itself. */
    template <typename Change> static void change(juce::PropertiesFile& settings, Change&& change)
    {
        const FileLock lock(settings.getFile());
        reread(settings);
        std::forward<Change>(change)(settings);
        saveNow(settings);
    }

    /** Re-reads the file and returns the stored sign-in token (empty when signed out). */
    static juce::String rereadToken(juce::ApplicationProperties& store);

    /** The stored sign-in token in the loaded copy, without re-reading the file. */
    static juce::String loadedToken(juce::ApplicationProperties& store);

private:
    /** Saves at once: removes temporary files that a save killed midway left behind, writes a private
        temporary file and renames it over the file; keeps the file 0600 and its folder 0700. Returns false
        when the save failed or the folder is refused (see makePrivateFolder). It takes no lock and removes other
        saves' temporary files, so only change()
        calls it, holding the file's lock from the re-read to the save. */
    static bool saveNow(juce::PropertiesFile& settings);

    /** The lock file beside a settings file: its name followed by ".lock". */
    static juce::File lockFileFor(const juce::File& settingsFile);

    /** Holds the exclusive advisory lock of a settings file's lock file while it exists, after waiting for any
        other holder. When the lock file cannot be opened, the change goes on unlocked. */
    class FileLock
    {
    public:
        explicit FileLock(const juce::File& settingsFile);
        ~FileLock();

    private:
        int descriptor = -1;

        JUCE_DECLARE_NON_COPYABLE(FileLock)
    };

    /** Makes the folder (mode 0700) or makes an existing one private. A folder, or the folder a link leads to,
        that belongs to another user or cannot be made private is refused (false) and the reason logged: the
        token is never stored there. */
    static bool makePrivateFolder(const juce::File& dir);

    /** Why the folder cannot hold the settings privately, or empty. */
    static juce::String whyNotPrivate(const juce::File& dir, int chmodError);
};

} // namespace quorvel
