#pragma once

#include <juce_core/juce_core.h>

#include <curl/curl.h>

#include <atomic>

namespace quorvel
{

/** One multipart/form-data POST whose file part is read from an open file as it is sent, so the file's bytes are
    never held in memory. Text fields and the file part go out in the order they were added.

    The transfer runs on the calling (pool) thread. `cancel` may be called from any thread at any moment: it
    ends the transfer at once, also while the peer reads nothing. The transfer is bounded: a connection time-out,
    a low-speed limit (a peer that stops reading or answering) and a limit on the answer's size. */
class MultipartUpload
{
public:
    MultipartUpload(const juce::String& address, const juce::String& authorisationHeader, int connectTimeoutMs,
                    std::atomic<float>& progress, const std::atomic<bool>& cancelRequested);
    ~MultipartUpload();

    void addField(const juce::String& name, const juce::String& value);

    /** The file part, read from `descriptor` (open for reading, owned by the caller) from offset 0 to `size`. */
    void addFile(const juce::String& name, int descriptor, juce::int64 size, const juce::String& fileName,
                 const juce::String& contentType);

    /** Sends the form and reads the answer into `answer`. Returns the answer's HTTP status, or 0 when none
        arrived, the transfer failed or it was cancelled. */
    int perform(juce::MemoryBlock& answer);

    /** Thread-safe: ends a running transfer (the caller sets the shared cancel flag first). Defined here, as
        the client's core calls it in both programs. */
    void cancel()
    {
        if (multi != nullptr)
            curl_multi_wakeup(multi);
    }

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
    static size_t keepAnswer(char* data, size_t size, size_t count, void* upload);
    static int reportProgress(void* upload, curl_off_t downTotal, curl_off_t downNow, curl_off_t upTotal,
                              curl_off_t upNow);
    int finishedStatus();

    juce::String address;
    juce::String authorisation;
    int connectTimeoutMs;
    std::atomic<float>& progress;
    const std::atomic<bool>& cancelRequested;

    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_mime* mime = nullptr;
    curl_slist* headers = nullptr;
    FilePart filePart;
    juce::MemoryBlock* answerBuffer = nullptr;
    size_t answerBytes = 0;

    JUCE_DECLARE_NON_COPYABLE(MultipartUpload)
};

} // namespace quorvel
