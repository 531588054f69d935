#pragma once

#include <juce_core/juce_core.h>

#include <string_view>
#include <sys/types.h>

namespace quorvel
{
/** The one way this system replaces a whole file: the bytes go to a new temporary file of mode 0600 beside the
    target ("<name>_temp<hex><extension>"), which is then renamed over the target, so a reader finds either the
    old content or the new, never a mix, and a process killed midway leaves the target as it was. */
namespace atomicfile
{
enum class Sync
{
    /** The rename alone: a power loss may take the new content back, never leaves a mix. */
    none,
    /** The file's bytes reach the disk before the rename, and the rename before the call returns. */
    durable
};

/** Replaces `target` with `bytes`. False when the temporary file could not be written or renamed; the target is
    then as it was. */
bool replace(const juce::File& target, std::string_view bytes, Sync sync);

/** Deletes the temporary files that replacements killed midway left beside `target`. */
void removeStrayTemporaries(const juce::File& target);

/** The name pattern of those temporary files, for a directory search. */
juce::String temporaryPattern(const juce::File& target);

/** Writes all of `bytes` to the open file at `offset`, going on after interrupted and short writes. False when a
    write failed; how much of the bytes reached the file is then not known. */
bool writeAllAt(int descriptor, std::string_view bytes, off_t offset);

/** Syncs a folder's entries (a rename or a new file in it) to the disk. */
void syncFolder(const juce::File& folder);
} // namespace atomicfile
} // namespace quorvel
