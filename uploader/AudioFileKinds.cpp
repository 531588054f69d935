#include "AudioFileKinds.h"

#include <sys/stat.h>

namespace audiofiles
{
namespace
{
const juce::StringArray lossless{".wav", ".aif", ".aiff", ".flac"};
const juce::StringArray mp3{".mp3"};
const juce::StringArray aac{".m4a", ".aac"};

juce::String lowerExtension(const juce::String& path)
{
    return juce::File::createFileWithoutCheckingPath(path).getFileExtension().toLowerCase();
}
} // namespace

bool isAccepted(const juce::String& path)
{
    const auto extension = lowerExtension(path);
    return extension.isNotEmpty() &&
           (lossless.contains(extension) || mp3.contains(extension) || aac.contains(extension));
}

bool isRegularFile(const juce::File& file)
{
    struct stat info = {};
    return ::stat(file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG(info.st_mode);
}

juce::String lossyKindOf(const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();
    if (mp3.contains(extension))
        return "mp3";
    if (aac.contains(extension))
        return "aac";
    return {};
}

juce::StringArray chooserPatterns()
{
    return {"*.wav", "*.aif", "*.aiff", "*.flac", "*.mp3", "*.m4a", "*.aac"};
}
} // namespace audiofiles
