#pragma once

#include "HostLookup.h"

#include <juce_core/juce_core.h>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>

namespace quorvel
{
/** One HTTP(S) request that is bounded in time and size and can be abandoned: the one way both programs talk
    to the service.

    The name is looked up through HostLookup and libcurl is handed the addresses, so no lookup runs where it
    cannot be abandoned. Redirects are not followed, so every host the request reaches went through that
    lookup (and a redirect's target never answers in the service's name). The answer counts only when it
    arrived whole within the limits; a larger one is not read on.

    `abandon`, from any thread, ends the request at once (the lookup, and the transfer by waking libcurl's
    wait), so the thread that runs it is free within moments. `stop` is the user's cancel: it ends the
    request unless the answer's status has already arrived; an answer that has arrived is read to its end
    (within the limits) and is the request's result. */
class HttpRequest
{
public:
    struct Limits
    {
        int connectTimeoutMs = 15000;    // name lookup and connection
        int deadlineMs = 30000;          // the whole request; 0 for none (a long upload's body)
        int answerTimeMs = 0;            // from the request's last body byte to the answer's end; 0 for none
        long lowSpeedBytesPerSecond = 0; // with lowSpeedSeconds: a transfer this slow for that long ends
        long lowSpeedSeconds = 0;
        size_t maxAnswerBytes = 64 * 1024;
    };

    struct Answer
    {
        int status = 0;       // the answer's HTTP status; 0 when no whole answer arrived within the limits
        std::string body;     // the whole answer's body, when status is not 0
        juce::String failure; // why there is no answer, when status is 0
    };

    /** On the transfer thread: the request's body sent so far, of its whole size. */
    using BodyProgress = std::function<void(curl_off_t sent, curl_off_t total)>;

    explicit HttpRequest(const Limits& limits);
    ~HttpRequest();

    /** One header line ("Name: value"), sent in the order added. "Name:" alone removes a header libcurl
        would add. */
    void addHeader(const juce::String& line);

    void setUserAgent(const juce::String& userAgent);

    /** The request's body, sent with a Content-Length. */
    void setBody(std::string body);

    /** The request's multipart form, created on first use; the caller adds its parts. */
    curl_mime* form();

    void onBodyProgress(BodyProgress progress);

    /** On the transfer thread, once: the answer's status line has arrived. */
    void onAnswerStarted(std::function<void()> started);

    /** Blocking, on the caller's thread. One request per object. */
    Answer perform(const juce::String& method, const juce::String& url);

    /** Any thread, any time: the request ends at once without an answer. */
    void abandon();

    /** Any thread, any time: the request ends at once unless its answer's status has arrived. */
    void stop();

private:
    using Clock = std::chrono::steady_clock;

    static size_t keepAnswer(char* data, size_t size, size_t count, void* request);
    static int reportProgress(void* request, curl_off_t downTotal, curl_off_t downNow, curl_off_t upTotal,
                              curl_off_t upNow);
    void wake();
    bool prepare(const juce::String& method, const juce::String& url, const std::string& resolveEntry,
                 long connectTimeoutMs);
    void run(Clock::time_point deadline, Answer& answer);
    bool answerHasStarted();

    Limits limits;
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headers = nullptr;
    curl_slist* resolved = nullptr;
    curl_mime* mime = nullptr;
    std::string body;
    bool hasBody = false;
    juce::String userAgent;
    BodyProgress bodyProgress;
    std::function<void()> answerStarted;

    std::string answerBytes;
    bool answerTooLarge = false;
    bool started = false;
    Clock::time_point bodySentAt{};

    std::atomic<bool> abandoned{false};
    std::atomic<bool> stopAsked{false};
    HostLookup lookup;
    std::mutex wakeLock; // guards `multi` against `wake` while the request ends

    JUCE_DECLARE_NON_COPYABLE(HttpRequest)
};
} // namespace quorvel
