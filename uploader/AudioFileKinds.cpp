#include "AudioFileKinds.h"

#include <algorithm>
#include <string>
#include <sys/stat.h>

namespace audiofiles
{
namespace
{
const juce::StringArray lossless{".wav", ".aif", ".aiff", ".flac"};
const juce::StringArray mp3{".mp3"};
const juce::StringArray aac{".m4a", ".aac"};

// The bytes of the name's last component, and where its extension's dot is in them (npos when there is none).
struct NameBytes
{
    std::string name;
    size_t dot = std::string::npos;
};

NameBytes nameBytesOf(const juce::String& path)
{
    const std::string bytes(path.toRawUTF8(), path.getNumBytesAsUTF8());
    const auto slash = bytes.rfind('/');
    NameBytes result{slash == std::string::npos ? bytes : bytes.substr(slash + 1)};
    const auto dot = result.name.rfind('.');
    result.dot = dot != std::string::npos && dot > 0 ? dot : std::string::npos;
    return result;
}

// A juce::String holding exactly these bytes: made from a terminated pointer, JUCE copies the bytes as they are
// (juce::String::fromUTF8 with a length re-encodes them, which alters a name that is not valid UTF-8).
juce::String bytesAsText(const std::string& bytes)
{
    return juce::String(juce::CharPointer_UTF8(bytes.c_str()));
}

// The extension in lower case: the accepted ones are ASCII, so the bytes are lowered one by one.
juce::String lowerExtension(const juce::String& path)
{
    const auto name = nameBytesOf(path);

    if (name.dot == std::string::npos)
        return {};

    auto extension = name.name.substr(name.dot);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; });
    return bytesAsText(extension);
}

size_t sequenceLength(const unsigned char* p, size_t left)
{
    const auto c = p[0];
    const size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;

    if (length == 0 || length > left)
        return 0;

    for (size_t i = 1; i < length; ++i)
        if ((p[i] & 0xc0) != 0x80)
            return 0;

    // Overlong forms, surrogates and values beyond U+10FFFF are not well-formed either.
    if ((length == 2 && c < 0xc2) || (length == 3 && c == 0xe0 && p[1] < 0xa0) ||
        (length == 3 && c == 0xed && p[1] >= 0xa0) || (length == 4 && c == 0xf0 && p[1] < 0x90) ||
        (length == 4 && (c > 0xf4 || (c == 0xf4 && p[1] >= 0x90))))
        return 0;

    return length;
}
} // namespace

bool isAccepted(const juce::String& path)
{
    const auto extension = lowerExtension(path);
    return extension.isNotEmpty() &&
           (lossless.contains(extension) || mp3.contains(extension) || aac.contains(extension));
}

juce::String nameWithoutExtension(const juce::File& file)
{
    const auto name = nameBytesOf(file.getFullPathName());
    return bytesAsText(name.name.substr(0, name.dot));
}

juce::String extensionOf(const juce::File& file)
{
    const auto name = nameBytesOf(file.getFullPathName());

    if (name.dot == std::string::npos)
        return {};

    return bytesAsText(name.name.substr(name.dot));
}

juce::String shownForm(const juce::String& text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.toRawUTF8());
    const size_t size = text.getNumBytesAsUTF8();
    std::string shown;
    shown.reserve(size);

    for (size_t i = 0; i < size;)
    {
        const auto length = sequenceLength(bytes + i, size - i);

        if (length == 0)
        {
            shown += "\xef\xbf\xbd";
            ++i;
            continue;
        }

        shown.append(reinterpret_cast<const char*>(bytes + i), length);
        i += length;
    }

    return juce::String::fromUTF8(shown.data(), (int)shown.size());
}

bool isRegularFile(const juce::File& file)
{
    struct stat info = {};
    return ::stat(file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG(info.st_mode);
}

juce::String lossyKindOf(const juce::File& file)
{
    const auto extension = lowerExtension(file.getFullPathName());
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
