#pragma once

#include "HttpRequest.h"

#include <juce_core/juce_core.h>

#include <atomic>

namespace quorvel
{

/** One multipart/form-data POST whose file part is read from an open file as it is sent, so the file's bytes are
    never held in memory. Text fields and the file part go out in the order they were added.

    The transfer runs on the calling (pool) thread as one HttpRequest, bounded by a connection time-out, a
    low-speed limit while the body goes out (a peer that stops reading), a limit on the answer's time once the
    body is sent, and a limit on the answer's size. `cancel` (the user's) ends the transfer at once unless the
    answer's status has arrived: the service has then taken the file, and its answer is the upload's result.
    `abandon` ends it at once whatever arrived. Both may be called from any thread at any moment. */
class MultipartUpload
{
public:
    MultipartUpload(const juce::String& address, const juce::String& authorisationHeader, int connectTimeoutMs,
                    int answerTimeMs, std::atomic<float>& progress);

    void addField(const juce::String& name, const juce::String& value);

    /** The file part, read from `descriptor` (open for reading, owned by the caller) from offset 0 to `size`. */
    void addFile(const juce::String& name, int descriptor, juce::int64 size, const juce::String& fileName,
                 const juce::String& contentType);

    /** Sends the form and reads the whole answer. Its status is 0 when no whole answer arrived, the transfer
        failed or it was cancelled before the answer's status. Progress is 1 from the answer's status on. */
    HttpRequest::Answer perform();

    void cancel() { request.stop(); }
    void abandon() { request.abandon(); }

    /** A file name as a form part's header can carry it, as a browser's form sends it: '"' and every control
        character, CR and LF among them, become "%" and two upper-case hexadecimal digits; a byte that is not part
        of well-formed UTF-8 becomes U+FFFD, as file managers show it; everything else stays as it is. */
    static juce::String headerSafeFileName(const juce::String& fileName);

    static constexpr size_t maxAnswerBytes = 1 << 20;
    static constexpr long lowSpeedSeconds = 120;

private:
    struct FilePart
    {
        int descriptor = -1;
        juce::int64 size = 0;
        juce::int64 offset = 0;
    };

    static size_t readFilePart(char* buffer, size_t size, size_t count, void* part);
    static int seekFilePart(void* part, curl_off_t offset, int origin);

    juce::String address;
    std::atomic<float>& progress;
    HttpRequest request;
    FilePart filePart;

    JUCE_DECLARE_NON_COPYABLE(MultipartUpload)
};

} // namespace quorvel
