/*
 * Writes the new bytes to a sibling temporary through a raw descriptor, then renames it over the
 * target. One prefix function serves both the temporary's name and the pattern that later finds
 * strays, so the two cannot drift apart. Write and rename failures come back as false, while stray
 * removal and the folder sync ignore theirs.
 */
#include "AtomicFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace quorvel::atomicfile
{
namespace
{
// For "state.json" this gives "state_temp"; the extension is added by the callers.
juce::String temporaryPrefix(const juce::File& target)
{
    return target.getFileNameWithoutExtension() + "_temp";
}
} // namespace

bool replace(const juce::File& target, std::string_view bytes, Sync sync)
{
    const auto temporary = target.getParentDirectory().getNonexistentChildFile(
        temporaryPrefix(target) + juce::String::toHexString(juce::Random::getSystemRandom().nextInt()),
        target.getFileExtension(), false);
    const auto temporaryPath = temporary.getFullPathName();
    // O_EXCL fails the open if another writer took the name after the check above, so two writers
    // never share a temporary.
    const int descriptor = ::open(temporaryPath.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);

    if (descriptor < 0)
        return false;

    // Syncing must precede the rename, or a power loss could leave the target's name on bytes that
    // never reached the disk.
    const bool written = writeAllAt(descriptor, bytes, 0) && (sync == Sync::none || ::fsync(descriptor) == 0);
    // Closed even after a failed write, so the descriptor never leaks.
    const bool closed = ::close(descriptor) == 0;

    if (!written || !closed || ::rename(temporaryPath.toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        ::unlink(temporaryPath.toRawUTF8());
        return false;
    }

    if (sync == Sync::durable)
        syncFolder(target.getParentDirectory());

    return true;
}

bool writeAllAt(int descriptor, std::string_view bytes, off_t offset)
{
    while (!bytes.empty())
    {
        const auto written = ::pwrite(descriptor, bytes.data(), bytes.size(), offset);

        if (written < 0 && errno == EINTR)
            continue;

        if (written <= 0)
            return false;

        // A short write of 4 out of 10 bytes leaves 6 to write, 4 further on.
        bytes.remove_prefix(static_cast<size_t>(written));
        offset += written;
    }

    return true;
}

juce::String temporaryPattern(const juce::File& target)
{
    return temporaryPrefix(target) + "*" + target.getFileExtension();
}

void removeStrayTemporaries(const juce::File& target)
{
    for (const auto& stray :
         target.getParentDirectory().findChildFiles(juce::File::findFiles, false, temporaryPattern(target)))
        stray.deleteFile();
}

void syncFolder(const juce::File& folder)
{
    const int descriptor = ::open(folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (descriptor >= 0)
    {
        ::fsync(descriptor);
        ::close(descriptor);
    }
}
} // namespace quorvel::atomicfile
