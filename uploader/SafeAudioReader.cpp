#include "SafeAudioReader.h"

#include <array>

namespace
{
// The most samples one byte of a compressed stream can stand for: FLAC's largest block of a constant signal
// in a frame of about sixteen bytes, and for MP3 and AAC a silent frame of a few bytes. A stated length beyond
// this is not a stream of the file's size.
constexpr juce::int64 flacSamplesPerByte = 4096;
constexpr juce::int64 otherSamplesPerByte = 1024;

using FourCC = std::array<char, 4>;

constexpr FourCC fourCC(const char (&text)[5])
{
    return {text[0], text[1], text[2], text[3]};
}

// Reads fixed-size fields at given places of the file; a read past the end yields zeros.
class FileBytes
{
public:
    explicit FileBytes(const juce::File& file) : stream(file), size(stream.openedOk() ? stream.getTotalLength() : 0) {}

    bool opened() { return stream.openedOk(); }
    juce::int64 fileSize() const { return size; }

    FourCC id(juce::int64 at)
    {
        FourCC value{};
        if (!stream.setPosition(at) || stream.read(value.data(), 4) != 4)
            return {};
        return value;
    }

    juce::uint32 littleUint32(juce::int64 at) { return juce::ByteOrder::littleEndianInt(bytes<4>(at).data()); }
    juce::uint64 littleUint64(juce::int64 at) { return juce::ByteOrder::littleEndianInt64(bytes<8>(at).data()); }
    juce::uint32 bigUint32(juce::int64 at) { return juce::ByteOrder::bigEndianInt(bytes<4>(at).data()); }
    juce::uint32 bigUint24(juce::int64 at) { return juce::ByteOrder::bigEndian24Bit(bytes<3>(at).data()); }
    juce::uint8 byte(juce::int64 at) { return static_cast<juce::uint8>(bytes<1>(at)[0]); }

private:
    template <size_t count> std::array<char, count> bytes(juce::int64 at)
    {
        std::array<char, count> value{};
        if (stream.setPosition(at))
            stream.read(value.data(), static_cast<int>(count));
        return value;
    }

    juce::FileInputStream stream;
    juce::int64 size;
};

// What a walk of a file's chunks found: how much of the file the parser may see (it ends before the first
// chunk that does not fit), and where the sound lies and how many of its bytes the file really holds.
struct Walk
{
    bool readable = false;
    juce::int64 parserSees = 0;
    juce::int64 soundBytes = 0;
};

// A LIST chunk of cue texts is walked by its sub-chunks' lengths until its end: each must fit inside it and
// be long enough for the fields read from it.
bool cueTextsFit(FileBytes& file, juce::int64 body, juce::int64 length)
{
    const auto end = body + length;
    for (auto at = body + 4; at < end;)
    {
        if (at + 8 > end)
            return false;
        const auto type = file.id(at);
        const juce::int64 subLength = file.littleUint32(at + 4);
        const auto needs = type == fourCC("ltxt") ? 20 : (type == fourCC("labl") || type == fourCC("note") ? 4 : 0);
        if (subLength < needs || at + 8 + subLength > end)
            return false;
        at += 8 + subLength + (subLength & 1);
    }
    return true;
}

bool chunkInsideFits(FileBytes& file, const FourCC& type, juce::int64 body, juce::int64 length)
{
    if (type != fourCC("LIST"))
        return true;
    return length >= 4 && (file.id(body) != fourCC("adtl") || cueTextsFit(file, body, length));
}

// RIFF WAVE and RF64, walked as JUCE's WAV parser walks them.
Walk walkWave(FileBytes& file)
{
    const auto size = file.fileSize();
    const bool rf64 = file.id(0) == fourCC("RF64");
    if (file.id(8) != fourCC("WAVE"))
        return {};

    juce::int64 end = 8 + static_cast<juce::int64>(file.littleUint32(4));
    juce::int64 at = 12;
    juce::int64 longDataLength = 0;
    if (rf64)
    {
        const juce::int64 length = file.littleUint32(16);
        if (file.id(12) != fourCC("ds64") || length < 28 || 20 + length > size)
            return {};
        end = 8 + static_cast<juce::int64>(juce::jmin<juce::uint64>(file.littleUint64(20), 1ull << 62));
        longDataLength = static_cast<juce::int64>(juce::jmin<juce::uint64>(file.littleUint64(28), 1ull << 62));
        at = 20 + length + (length & 1);
    }

    Walk walk{false, size, 0};
    while (at < end && at + 8 <= size)
    {
        const auto type = file.id(at);
        juce::int64 length = file.littleUint32(at + 4);
        const auto body = at + 8;
        if (type == fourCC("data"))
        {
            if (rf64 && longDataLength > 0)
                length = longDataLength;
            walk.readable = true;
            walk.soundBytes = juce::jmin(length, size - body);
        }
        else if (body + length > size || !chunkInsideFits(file, type, body, length))
        {
            walk.parserSees = at;
            break;
        }
        at = body + length + (length & 1);
    }
    return walk;
}

// AIFF and AIFF-C, walked as JUCE's AIFF parser walks them.
Walk walkAiff(FileBytes& file)
{
    const auto size = file.fileSize();
    const auto form = file.id(8);
    if (form != fourCC("AIFF") && form != fourCC("AIFC"))
        return {};

    const auto end = 8 + static_cast<juce::int64>(static_cast<juce::int32>(file.bigUint32(4)));
    Walk walk{false, size, 0};
    for (juce::int64 at = 12; at < end && at + 8 <= size;)
    {
        const auto type = file.id(at);
        const juce::int64 length = file.bigUint32(at + 4);
        const auto body = at + 8;
        if (type == fourCC("SSND"))
        {
            const juce::int64 offset = file.bigUint32(body);
            walk.readable = offset <= length;
            walk.soundBytes = juce::jmax<juce::int64>(0, juce::jmin(length, size - body) - 8 - offset);
        }
        else if (body + length > size || (type == fourCC("COMM") && length < 18))
        {
            walk.parserSees = at;
            break;
        }
        const auto chunkEnd = body + length;
        at = chunkEnd + (chunkEnd & 1);
    }
    return walk;
}

// FLAC's metadata blocks up to the last one must lie inside the file.
bool flacMetadataFits(FileBytes& file)
{
    const auto size = file.fileSize();
    for (juce::int64 at = 4; at + 4 <= size;)
    {
        const auto header = file.byte(at);
        at += 4 + file.bigUint24(at + 1);
        if (at > size)
            return false;
        if ((header & 0x80) != 0)
            return true;
    }
    return false;
}

juce::AudioFormat* formatNamed(juce::AudioFormatManager& formats, const juce::String& extension)
{
    return formats.findFormatForFileExtension(extension);
}

// A reader of plain samples ends where the file's sound bytes end.
std::unique_ptr<juce::AudioFormatReader> endWithTheSound(std::unique_ptr<juce::AudioFormatReader> reader,
                                                         juce::int64 soundBytes)
{
    const auto bytesPerFrame = static_cast<juce::int64>(reader->numChannels) * reader->bitsPerSample / 8;
    if (bytesPerFrame <= 0)
        return nullptr;
    const auto framesHeld = soundBytes / bytesPerFrame;
    if (reader->lengthInSamples <= framesHeld)
        return reader;
    return std::make_unique<juce::AudioSubsectionReader>(reader.release(), 0, framesHeld, true);
}

std::unique_ptr<juce::AudioFormatReader> openPlainSamples(juce::AudioFormat* format, const juce::File& file,
                                                          const Walk& walk)
{
    if (format == nullptr || !walk.readable)
        return nullptr;
    auto stream = file.createInputStream();
    if (stream == nullptr)
        return nullptr;
    auto* seen = new juce::SubregionStream(stream.release(), 0, walk.parserSees, true);
    std::unique_ptr<juce::AudioFormatReader> reader(format->createReaderFor(seen, true));
    return reader != nullptr ? endWithTheSound(std::move(reader), walk.soundBytes) : nullptr;
}

std::unique_ptr<juce::AudioFormatReader> openCompressed(juce::AudioFormatManager& formats, const juce::File& file,
                                                        juce::int64 samplesPerByte)
{
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr || reader->lengthInSamples > file.getSize() * samplesPerByte)
        return nullptr;
    return reader;
}
} // namespace

std::unique_ptr<juce::AudioFormatReader> SafeAudioReader::open(juce::AudioFormatManager& formats,
                                                               const juce::File& file)
{
    FileBytes bytes(file);
    if (!bytes.opened() || !file.existsAsFile())
        return nullptr;

    const auto magic = bytes.id(0);
    if (magic == fourCC("RIFF") || magic == fourCC("RF64"))
        return openPlainSamples(formatNamed(formats, ".wav"), file, walkWave(bytes));
    if (magic == fourCC("FORM"))
        return openPlainSamples(formatNamed(formats, ".aiff"), file, walkAiff(bytes));
    if (magic == fourCC("fLaC"))
        return flacMetadataFits(bytes) ? openCompressed(formats, file, flacSamplesPerByte) : nullptr;
    // Neither JUCE's WAV nor its AIFF parser takes a file without its header, so what is left goes to the
    // decoding libraries.
    return openCompressed(formats, file, otherSamplesPerByte);
}
