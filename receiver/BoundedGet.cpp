/*
 * Fetches one HTTP(S) body under a single deadline that covers the name lookup and the transfer.
 * fetch() resolves the host itself, hands the addresses to libcurl and drives the transfer in a
 * loop that rechecks the deadline and the cancel flag. cancel() sets that flag and then wakes
 * whichever wait is running; the lock around the transfer pointer keeps it from waking a handle
 * that is already freed.
 */
#include "BoundedGet.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace quorvel
{
namespace
{
using Clock = std::chrono::steady_clock;

// The longest single wait inside the transfer; libcurl's own timers usually wake it sooner.
constexpr int kMaxWaitMs = 1000;

struct Body
{
    std::string bytes;
    bool tooLarge = false;
};

// The cap is tested before a chunk is stored: with 60000 bytes held, 6000 more would make 66000,
// above 65536, so none of that chunk is kept. Exactly 65536 bytes still pass.
size_t collect(char* data, size_t size, size_t count, void* userData)
{
    auto& body = *static_cast<Body*>(userData);
    const auto length = size * count;
    if (body.bytes.size() + length > BoundedGet::kMaxBodyBytes)
    {
        body.tooLarge = true;
        return 0; // libcurl ends the transfer with a write error
    }
    body.bytes.append(data, length);
    return length;
}

long millisecondsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Never negative: a passed deadline gives 0, which ends the loop in fetch().
    return std::max<long>(0, static_cast<long>(left));
}

/** "host:port:address,address" for libcurl's resolve list; IPv6 addresses in brackets. */
std::string resolveEntry(const std::string& host, int port, const std::vector<std::string>& addresses)
{
    auto entry = host + ":" + std::to_string(port) + ":";
    for (size_t i = 0; i < addresses.size(); ++i)
    {
        const auto& address = addresses[i];
        entry += (i == 0 ? "" : ",") + (address.find(':') != std::string::npos ? "[" + address + "]" : address);
    }
    return entry;
}

struct EasyDeleter
{
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter
{
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
} // namespace

void BoundedGet::cancel()
{
    // The flag is set before the lock is taken. If no transfer is published yet, fetch() sees the
    // flag before its first wait; otherwise the wakeup ends the current or next wait.
    cancelled = true;
    lookup.cancel();
    const std::lock_guard<std::mutex> guard(transferLock);
    if (transfer != nullptr)
        curl_multi_wakeup(static_cast<CURLM*>(transfer));
}

std::optional<std::string> BoundedGet::fetch(const juce::String& url, int deadlineMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(deadlineMs);
    const juce::URL parsed(url);
    const auto scheme = parsed.getScheme().toLowerCase();
    if (scheme != "http" && scheme != "https")
        return std::nullopt;
    const auto host = parsed.getDomain().toStdString();
    const int port = parsed.getPort() > 0 ? parsed.getPort() : (scheme == "https" ? 443 : 80);

    // libcurl would look the name up on a thread of its own that cannot be abandoned; it is given the
    // addresses instead.
    const auto found = lookup.resolve(host, static_cast<int>(millisecondsUntil(deadline)));
    if (cancelled || found.addresses.empty())
        return std::nullopt;

    const std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    const std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    const std::unique_ptr<curl_slist, ListDeleter> resolved(
        curl_slist_append(nullptr, resolveEntry(host, port, found.addresses).c_str()));
    if (easy == nullptr || multi == nullptr || resolved == nullptr)
        return std::nullopt;

    Body body;
    const auto left = millisecondsUntil(deadline);
    const auto address = url.toStdString();
    curl_easy_setopt(easy.get(), CURLOPT_URL, address.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy.get(), CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy.get(), CURLOPT_RESOLVE, resolved.get());
    // At least 1, because libcurl takes 0 as no limit here, and as its long default for the
    // connect time-out below.
    curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, std::max(1L, left));
    curl_easy_setopt(easy.get(), CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, left));
    // Refuses a body whose announced size is over the cap; collect() catches those that announce
    // none.
    curl_easy_setopt(easy.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBodyBytes));
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &body);
    if (curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK)
        return std::nullopt;

    {
        const std::lock_guard<std::mutex> guard(transferLock);
        transfer = multi.get();
    }

    // Starts at 1 so the loop can begin; if it never runs, the check at the end still sees an
    // unfinished transfer.
    int running = 1;
    while (!cancelled && running > 0 && millisecondsUntil(deadline) > 0)
    {
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK)
            break;
        // Waits for the smaller of the cap and the time left: 1000 ms with 2500 left, 300 with 300
        // left.
        if (running > 0)
            curl_multi_poll(multi.get(), nullptr, 0,
                            static_cast<int>(std::min<long>(kMaxWaitMs, millisecondsUntil(deadline))), nullptr);
    }

    // Stands unless libcurl reports the transfer as done, so a loop that ended early counts as a
    // failure.
    CURLcode result = CURLE_OPERATION_TIMEDOUT;
    int queued = 0;
    while (const auto* message = curl_multi_info_read(multi.get(), &queued))
        if (message->msg == CURLMSG_DONE)
            result = message->data.result;

    {
        // Withdrawn before the multi handle is freed on return, so a later cancel() finds null.
        const std::lock_guard<std::mutex> guard(transferLock);
        transfer = nullptr;
    }
    curl_multi_remove_handle(multi.get(), easy.get());

    if (cancelled || running > 0 || result != CURLE_OK || body.tooLarge)
        return std::nullopt;
    return body.bytes;
}
} // namespace quorvel
