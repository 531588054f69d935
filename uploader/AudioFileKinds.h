#pragma once

#include <juce_core/juce_core.h>

// The one rule for which audio files the uploader takes (the panel and the bounce watcher share it).
namespace audiofiles
{
// The extension, lower-cased, is one of ".wav", ".aif", ".aiff", ".flac", ".mp3", ".m4a", ".aac". Decided on the
// name's bytes: a name that is not valid UTF-8 (a take named in Latin-1) is still an audio file by its extension.
bool isAccepted(const juce::String& path);

// The file's name without its extension, and its extension with the dot (empty when there is none), split on the
// name's bytes. juce::File's own split miscounts names that are not valid UTF-8.
juce::String nameWithoutExtension(const juce::File& file);
juce::String extensionOf(const juce::File& file);

// The text as it can be shown: every byte that is not part of well-formed UTF-8 becomes U+FFFD, as file
// managers show it.
juce::String shownForm(const juce::String& text);

// A regular file, also behind a symbolic link. A folder, a pipe or a device named like audio is not one: reading
// it as audio never ends or blocks for good.
bool isRegularFile(const juce::File& file);

// "mp3" for ".mp3", "aac" for ".m4a" and ".aac", empty for every other file.
juce::String lossyKindOf(const juce::File& file);

// The file-dialog patterns of the accepted files, in lower case (the desktop's dialog matches them in any case).
juce::StringArray chooserPatterns();
} // namespace audiofiles
