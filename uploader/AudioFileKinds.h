#pragma once

#include <juce_core/juce_core.h>

// The one rule for which audio files the uploader takes (the panel and the bounce watcher share it).
namespace audiofiles
{
// The extension, lower-cased, is one of ".wav", ".aif", ".aiff", ".flac", ".mp3", ".m4a", ".aac".
bool isAccepted(const juce::String& path);

// A regular file, also behind a symbolic link. A folder, a pipe or a device named like audio is not one: reading
// it as audio never ends or blocks for good.
bool isRegularFile(const juce::File& file);

// "mp3" for ".mp3", "aac" for ".m4a" and ".aac", empty for every other file.
juce::String lossyKindOf(const juce::File& file);

// The file-dialog patterns of the accepted files, in lower case (the desktop's dialog matches them in any case).
juce::StringArray chooserPatterns();
} // namespace audiofiles
