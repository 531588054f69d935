#include "MultipartUpload.h"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace quorvel
{

MultipartUpload::MultipartUpload(const juce::String& addressToUse, const juce::String& authorisationHeader,
                                 int connectTimeoutMs, int answerTimeMs, std::atomic<float>& progressValue)
    : address(addressToUse), progress(progressValue),
      request(
          [&]
          {
              HttpRequest::Limits limits;
              limits.connectTimeoutMs = connectTimeoutMs;
              limits.deadlineMs = 0; // a large file on a slow line takes as long as it takes
              limits.answerTimeMs = answerTimeMs;
              limits.lowSpeedBytesPerSecond = 1;
              limits.lowSpeedSeconds = lowSpeedSeconds;
              limits.maxAnswerBytes = maxAnswerBytes;
              return limits;
          }())
{
    request.addHeader(authorisationHeader);
    // No "Expect: 100-continue": the body follows the headers at once, as a browser's form does.
    request.addHeader("Expect:");
    request.onBodyProgress([this](curl_off_t sent, curl_off_t total)
                           { progress.store(static_cast<float>(sent) / static_cast<float>(total)); });
    request.onAnswerStarted([this] { progress.store(1.0f); });
}

void MultipartUpload::addField(const juce::String& name, const juce::String& value)
{
    auto* form = request.form();
    if (form == nullptr)
        return;

    auto* part = curl_mime_addpart(form);
    curl_mime_name(part, name.toRawUTF8());
    curl_mime_data(part, value.toRawUTF8(), CURL_ZERO_TERMINATED);
}

void MultipartUpload::addFile(const juce::String& name, int descriptor, juce::int64 size, const juce::String& fileName,
                              const juce::String& contentType)
{
    auto* form = request.form();
    if (form == nullptr)
        return;

    filePart = {descriptor, size, 0};
    auto* part = curl_mime_addpart(form);
    curl_mime_name(part, name.toRawUTF8());
    curl_mime_data_cb(part, static_cast<curl_off_t>(size), readFilePart, seekFilePart, nullptr, &filePart);
    curl_mime_filename(part, headerSafeFileName(fileName).toRawUTF8());
    curl_mime_type(part, contentType.toRawUTF8());
}

HttpRequest::Answer MultipartUpload::perform()
{
    return request.perform("POST", address);
}

size_t MultipartUpload::readFilePart(char* buffer, size_t size, size_t count, void* partPointer)
{
    auto& part = *static_cast<FilePart*>(partPointer);
    const auto wanted =
        static_cast<size_t>(std::min<juce::int64>(static_cast<juce::int64>(size * count), part.size - part.offset));

    if (wanted == 0)
        return 0;

    for (;;)
    {
        const auto got = ::pread(part.descriptor, buffer, wanted, static_cast<off_t>(part.offset));

        if (got < 0 && errno == EINTR)
            continue;

        // A read error, or a file that shrank below the size announced in the form, ends the request rather
        // than sending a short or padded file.
        if (got <= 0)
            return CURL_READFUNC_ABORT;

        part.offset += got;
        return static_cast<size_t>(got);
    }
}

int MultipartUpload::seekFilePart(void* partPointer, curl_off_t offset, int origin)
{
    auto& part = *static_cast<FilePart*>(partPointer);

    if (origin != SEEK_SET || offset < 0 || offset > part.size)
        return CURL_SEEKFUNC_FAIL;

    part.offset = offset;
    return CURL_SEEKFUNC_OK;
}

namespace
{
/** The length of the well-formed UTF-8 sequence at `p`, or 0 when the bytes there are not one. */
size_t wellFormedSequenceAt(const unsigned char* p)
{
    const auto continues = [](unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xbf)
    { return byte >= low && byte <= high; };

    if (p[0] < 0x80)
        return 1;

    if (p[0] >= 0xc2 && p[0] <= 0xdf)
        return continues(p[1]) ? 2 : 0;

    if (p[0] >= 0xe0 && p[0] <= 0xef)
    {
        const unsigned char low = p[0] == 0xe0 ? 0xa0 : 0x80;  // no overlong forms
        const unsigned char high = p[0] == 0xed ? 0x9f : 0xbf; // no surrogates
        return continues(p[1], low, high) && continues(p[2]) ? 3 : 0;
    }

    if (p[0] >= 0xf0 && p[0] <= 0xf4)
    {
        const unsigned char low = p[0] == 0xf0 ? 0x90 : 0x80;
        const unsigned char high = p[0] == 0xf4 ? 0x8f : 0xbf;
        return continues(p[1], low, high) && continues(p[2]) && continues(p[3]) ? 4 : 0;
    }

    return 0;
}
} // namespace

juce::String MultipartUpload::headerSafeFileName(const juce::String& fileName)
{
    static const char* const hex = "0123456789ABCDEF";
    static const char* const replacement = "\xef\xbf\xbd"; // U+FFFD, as file managers show such a byte
    std::string safe;

    // A name read from the disk may hold any bytes but '/' and NUL; it is taken byte by byte as stored.
    for (auto* p = reinterpret_cast<const unsigned char*>(fileName.toRawUTF8()); *p != 0;)
    {
        const auto length = wellFormedSequenceAt(p);

        if (length == 0)
        {
            safe += replacement;
            ++p;
        }
        else if (length == 1 && (*p == '"' || *p < 0x20 || *p == 0x7f))
        {
            safe += '%';
            safe += hex[*p >> 4];
            safe += hex[*p & 0x0f];
            ++p;
        }
        else
        {
            safe.append(reinterpret_cast<const char*>(p), length);
            p += length;
        }
    }

    return juce::String::fromUTF8(safe.data(), static_cast<int>(safe.size()));
}

} // namespace quorvel
