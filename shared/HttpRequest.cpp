/*
 * Carries out a single HTTP(S) request on the calling thread, bounded in time and in answer size.
 * The host name is resolved first, prepare then hands libcurl the addresses and options, and run
 * drives the transfer until it ends, a limit passes or a flag tells it to give up. The libcurl
 * callbacks run inside curl_multi_perform on that same thread, so the answer bytes, the size flag
 * and the time the body was sent need no lock. Other threads act through the two atomic flags, the
 * lookup and a wake-up of the multi handle under wakeLock. Headers, body, form and callbacks have
 * to be set before perform, which reads them unguarded.
 */
#include "HttpRequest.h"

#include <algorithm>
#include <vector>

namespace quorvel
{
namespace
{
// The longest single wait inside the transfer; libcurl's own timers, the peer and `wake` usually end it sooner.
constexpr long kMaxWaitMs = 1000;

// Rounds down, so less than a whole millisecond left already counts as expired. The cap of 2^30
// ms, about 12 days, keeps the result within an int for the callers that cast it, even when the
// time point is Clock::time_point::max().
template <typename TimePoint> long millisecondsUntil(TimePoint when)
{
    const auto now = std::chrono::steady_clock::now();
    if (when <= now)
        return 0;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - now).count();
    return static_cast<long>(std::min<decltype(left)>(left, 1L << 30));
}

/** "host:port:address,address" for libcurl's resolve list; IPv6 addresses in brackets. */
std::string resolveEntryFor(const std::string& host, int port, const std::vector<std::string>& addresses)
{
    auto entry = host + ":" + std::to_string(port) + ":";
    for (size_t i = 0; i < addresses.size(); ++i)
    {
        const auto& address = addresses[i];
        entry += (i == 0 ? "" : ",") + (address.find(':') != std::string::npos ? "[" + address + "]" : address);
    }
    return entry;
}
} // namespace

HttpRequest::HttpRequest(const Limits& limitsToUse)
    : limits(limitsToUse), easy(curl_easy_init()), multi(curl_multi_init())
{
}

HttpRequest::~HttpRequest()
{
    // The handle is taken out of the member under the lock, so a concurrent wake either finishes
    // with it before the swap or finds null. The cleanup below can then run without holding the
    // lock.
    CURLM* ending = nullptr;
    {
        const std::lock_guard<std::mutex> guard(wakeLock);
        std::swap(ending, multi);
    }
    if (ending != nullptr && easy != nullptr)
        curl_multi_remove_handle(ending, easy);
    if (easy != nullptr)
        curl_easy_cleanup(easy);
    // libcurl keeps pointers to the form and the lists instead of copies, so they are freed only
    // once the easy handle that refers to them is gone. All three may be null here.
    curl_mime_free(mime);
    curl_slist_free_all(headers);
    curl_slist_free_all(resolved);
    if (ending != nullptr)
        curl_multi_cleanup(ending);
}

void HttpRequest::addHeader(const juce::String& line)
{
    headers = curl_slist_append(headers, line.toRawUTF8());
}

void HttpRequest::setUserAgent(const juce::String& agent)
{
    userAgent = agent;
}

void HttpRequest::setBody(std::string bodyToSend)
{
    body = std::move(bodyToSend);
    hasBody = true;
}

curl_mime* HttpRequest::form()
{
    // A form belongs to an easy handle, so the result is null if that handle could not be created.
    // Once a form exists, prepare sends it in preference to a body given to setBody.
    if (mime == nullptr && easy != nullptr)
        mime = curl_mime_init(easy);
    return mime;
}

void HttpRequest::onBodyProgress(BodyProgress progress)
{
    bodyProgress = std::move(progress);
}

void HttpRequest::onAnswerStarted(std::function<void()> answerHasArrived)
{
    answerStarted = std::move(answerHasArrived);
}

void HttpRequest::abandon()
{
    // The flag is set before the cancel and the wake-up, so the transfer thread finds it set when
    // either one brings it back.
    abandoned = true;
    lookup.cancel();
    wake();
}

void HttpRequest::stop()
{
    stopAsked = true;
    wake();
}

void HttpRequest::wake()
{
    // curl_multi_wakeup may be called from any thread, but only on a handle that still exists; the
    // lock holds off the destructor's swap for the length of the call.
    const std::lock_guard<std::mutex> guard(wakeLock);
    if (multi != nullptr)
        curl_multi_wakeup(multi);
}

HttpRequest::Answer HttpRequest::perform(const juce::String& method, const juce::String& url)
{
    Answer answer;
    const auto startedAt = Clock::now();
    const auto deadline =
        limits.deadlineMs > 0 ? startedAt + std::chrono::milliseconds(limits.deadlineMs) : Clock::time_point::max();
    // Lookup and connection share one allowance, which never reaches past the deadline. With the
    // default 15000 ms, a lookup that takes 4000 ms leaves 11000 ms for connecting.
    const auto connectBy = std::min(deadline, startedAt + std::chrono::milliseconds(limits.connectTimeoutMs));

    const juce::URL parsed(url);
    const auto scheme = parsed.getScheme().toLowerCase();
    if (scheme != "http" && scheme != "https")
    {
        answer.failure = "not an http(s) address";
        return answer;
    }
    const auto host = parsed.getDomain().toStdString();
    // The resolve entry has to name the port libcurl will connect to, or it would not match and
    // libcurl would look the name up itself. Hence the scheme's default when the address gives no
    // port.
    const int port = parsed.getPort() > 0 ? parsed.getPort() : (scheme == "https" ? 443 : 80);

    // A stop during the lookup ends it too: no answer can have started yet.
    const auto found =
        stopAsked ? HostLookup::Result{} : lookup.resolve(host, static_cast<int>(millisecondsUntil(connectBy)));
    // Tested before the empty address list, so a cancelled lookup is reported as stopped and not
    // as a failed name lookup.
    if (abandoned || stopAsked)
    {
        answer.failure = "stopped";
        return answer;
    }
    if (found.addresses.empty())
    {
        answer.failure = "name lookup: " + juce::String(found.error);
        return answer;
    }
    // At least 1 ms is passed on, because libcurl takes a connect timeout of 0 as its own default
    // of 300 seconds.
    if (!prepare(method, url, resolveEntryFor(host, port, found.addresses), std::max(1L, millisecondsUntil(connectBy))))
    {
        answer.failure = "libcurl could not be set up";
        return answer;
    }

    run(deadline, answer);
    return answer;
}

bool HttpRequest::prepare(const juce::String& method, const juce::String& url, const std::string& resolveEntry,
                          long connectTimeoutMs)
{
    resolved = curl_slist_append(resolved, resolveEntry.c_str());
    if (easy == nullptr || multi == nullptr || resolved == nullptr)
        return false;

    curl_easy_setopt(easy, CURLOPT_URL, url.toRawUTF8());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its time-outs, which is unsafe in a process with
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_RESOLVE, resolved);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs);
    // This stops an answer whose declared length is too large; keepAnswer counts the bytes of one
    // that declares no length.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxAnswerBytes));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keepAnswer);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    // Progress calls are off by default in libcurl, and without them neither bodySentAt nor
    // bodyProgress would work.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, reportProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);

    if (limits.lowSpeedSeconds > 0)
    {
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytesPerSecond);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedSeconds);
    }
    if (userAgent.isNotEmpty())
        curl_easy_setopt(easy, CURLOPT_USERAGENT, userAgent.toRawUTF8());
    if (headers != nullptr)
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);

    if (mime != nullptr)
        curl_easy_setopt(easy, CURLOPT_MIMEPOST, mime);
    else if (hasBody)
    {
        // The explicit size lets the body contain zero bytes. libcurl does not copy the data, so
        // the member must stay unchanged until the transfer has ended.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    }
    else if (method == "GET")
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);

    // libcurl picks POST for a form or body and GET otherwise; another method only replaces the
    // word in the request line. PUT with a body is thus set up as a POST and then renamed.
    const bool methodIsImplied = (mime != nullptr || hasBody) ? method == "POST" : method == "GET";
    if (!methodIsImplied)
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.toRawUTF8());

    return curl_multi_add_handle(multi, easy) == CURLM_OK;
}

void HttpRequest::run(Clock::time_point deadline, Answer& answer)
{
    int stillRunning = 1;
    juce::String failure;

    for (;;)
    {
        if (abandoned)
        {
            failure = "abandoned";
            break;
        }

        // The transfer is taken on before a stop is looked at: an answer that already reached the socket
        // counts.
        if (curl_multi_perform(multi, &stillRunning) != CURLM_OK)
        {
            failure = "libcurl failed";
            break;
        }
        // Looked at before the end of the transfer, so a short answer that arrives whole in one
        // pass still triggers the callback.
        if (!started && answerHasStarted())
        {
            started = true;
            if (answerStarted)
                answerStarted();
        }
        if (stillRunning == 0)
            break;
        if (stopAsked && !started)
        {
            failure = "stopped";
            break;
        }

        auto endBy = deadline;
        // The answer's time starts only when the last body byte has gone out; until then
        // bodySentAt holds its default value and the deadline alone applies.
        if (limits.answerTimeMs > 0 && bodySentAt != Clock::time_point{})
            endBy = std::min(endBy, bodySentAt + std::chrono::milliseconds(limits.answerTimeMs));
        const auto left = millisecondsUntil(endBy);
        if (left == 0)
        {
            failure = endBy == deadline ? "past the request's deadline" : "the answer took too long";
            break;
        }

        // Returns early on socket activity, a libcurl timer or a wake-up. A wake-up sent before
        // the poll begins is remembered, so a flag set just after the checks above is not slept
        // through.
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min(kMaxWaitMs, left)), nullptr);
    }

    // Starts as an error, so a transfer cut off before libcurl reported its end cannot pass for a
    // success.
    CURLcode result = CURLE_OPERATION_TIMEDOUT;
    int queued = 0;
    while (const auto* message = curl_multi_info_read(multi, &queued))
        if (message->msg == CURLMSG_DONE)
            result = message->data.result;

    // A transfer that did not end hangs up here and now, not when the request goes.
    curl_multi_remove_handle(multi, easy);

    // Any final HTTP status counts as an answer here, so a 404 is returned with its status and
    // body and no failure text.
    if (stillRunning == 0 && result == CURLE_OK && !answerTooLarge)
    {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        answer.status = static_cast<int>(status);
        answer.body = std::move(answerBytes);
        return;
    }

    // The size comes first because a chunk refused by keepAnswer reaches this point as a plain
    // write error, which would hide the real reason.
    if (answerTooLarge || result == CURLE_FILESIZE_EXCEEDED)
        answer.failure =
            "the answer is over " + juce::String(static_cast<juce::int64>(limits.maxAnswerBytes)) + " bytes";
    else if (failure.isNotEmpty())
        answer.failure = failure;
    else
        answer.failure = curl_easy_strerror(result);
}

bool HttpRequest::answerHasStarted()
{
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // The code is 0 before a status line arrives, and interim answers such as 100 do not count as
    // a start.
    return status >= 200;
}

size_t HttpRequest::keepAnswer(char* data, size_t size, size_t count, void* requestPointer)
{
    auto& request = *static_cast<HttpRequest*>(requestPointer);
    const auto length = size * count;
    // A chunk that would pass the limit is refused whole: with 60000 of 65536 bytes held, 5536
    // more are kept but 6000 are not.
    if (request.answerBytes.size() + length > request.limits.maxAnswerBytes)
    {
        request.answerTooLarge = true;
        return 0; // libcurl ends the transfer with a write error
    }
    request.answerBytes.append(data, length);
    return length;
}

int HttpRequest::reportProgress(void* requestPointer, curl_off_t, curl_off_t, curl_off_t upTotal, curl_off_t upNow)
{
    auto& request = *static_cast<HttpRequest*>(requestPointer);
    if (upTotal > 0)
    {
        if (request.bodyProgress)
            request.bodyProgress(upNow, upTotal);
        // Only the first report of a complete body sets the time, so later calls cannot extend the
        // answer's limit. A request without a body has a total of 0 and never sets it.
        if (upNow >= upTotal && request.bodySentAt == Clock::time_point{})
            request.bodySentAt = Clock::now();
    }
    // A non-zero value makes libcurl abort the transfer, which ends an abandoned request even from
    // within curl_multi_perform.
    return request.abandoned ? 1 : 0;
}
} // namespace quorvel
