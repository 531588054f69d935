#pragma once

// What the client's operations share: the service's endpoints, the request limits and small helpers. Private to
// the client's own files.

#include "HttpRequest.h"

#include <juce_core/juce_core.h>

#include <curl/curl.h>

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <fcntl.h>
#include <limits>
#include <sys/socket.h>

namespace quorvel::clientdetail
{
inline const juce::String apiBase(QUORVEL_API_BASE);
inline const juce::String webBase(QUORVEL_WEB_BASE);
inline const juce::String authBase(QUORVEL_AUTH_BASE);

inline constexpr int requestTimeoutMs = 15000;  // connection, name lookup included
inline constexpr int requestDeadlineMs = 30000; // the whole request, answer included
inline constexpr size_t requestAnswerBytes = 64 * 1024;
inline constexpr int uploadConnectTimeoutMs = 30000;
inline constexpr int uploadAnswerMs = 60000; // from the upload's last byte to its answer's end
inline constexpr int requestWaitMs = 5000;
inline constexpr int requestReadBytes = 4095;
inline constexpr int pauseBeforeCloseMs = 60;

inline const char* const expiredText = "your sign-in expired - sign in again.";
inline const char* const couldNotSaveText = "couldn't save. try again.";
inline const char* const unreadableText = "couldn't read that file.";

/** The user agent the client's requests have always carried. */
inline juce::String userAgent()
{
    return "curl/" + juce::String(curl_version_info(CURLVERSION_NOW)->version);
}

/** A request other than an upload: the connection time-out, a transfer under 100 B/s for as long ends it,
    the whole request by its deadline, and an answer no larger than any of the service's. */
inline HttpRequest::Limits requestLimits(int deadlineMs)
{
    HttpRequest::Limits limits;
    limits.connectTimeoutMs = requestTimeoutMs;
    limits.deadlineMs = deadlineMs;
    limits.lowSpeedBytesPerSecond = 100;
    limits.lowSpeedSeconds = requestTimeoutMs / 1000;
    limits.maxAnswerBytes = requestAnswerBytes;
    return limits;
}

inline juce::String bearerHeader(const juce::String& token)
{
    return "Authorization: Bearer " + token;
}

/** Text escaped for an HTML attribute value, so that a link that came over the network cannot leave the
    attribute; the browser undoes these escapes, so the link itself is unchanged. */
inline juce::String escapeForAttribute(const juce::String& text)
{
    return text.replace("&", "&amp;")
        .replace("'", "&#39;")
        .replace("\"", "&quot;")
        .replace("<", "&lt;")
        .replace(">", "&gt;");
}

inline juce::int64 sizeLimitFrom(const juce::var& value)
{
    const double number = value.isString() ? value.toString().trim().getDoubleValue() : static_cast<double>(value);

    if (!std::isfinite(number) || number <= 0.0)
        return 0;

    if (number >= static_cast<double>(std::numeric_limits<juce::int64>::max()))
        return std::numeric_limits<juce::int64>::max();

    return static_cast<juce::int64>(number);
}

/** A bearer token never holds control characters; one that does would add lines to the request's headers. */
inline bool isUsableToken(const juce::String& token)
{
    for (auto c : token)
        if (c < 0x20 || c == 0x7f)
            return false;

    return true;
}

inline juce::String utf8(const char* text)
{
    return juce::String(juce::CharPointer_UTF8(text));
}

/** Programs started while the socket is open (the browser, say) do not inherit it. */
inline void keepFromChildren(int descriptor)
{
    if (descriptor >= 0)
        ::fcntl(descriptor, F_SETFD, ::fcntl(descriptor, F_GETFD) | FD_CLOEXEC);
}

/** Sends everything it can; a peer that has hung up or reset ends the send with an error instead of raising
    SIGPIPE, which would end the whole process (the host, in the plug-in's case). */
inline void sendWithoutSignal(int descriptor, const char* data, size_t size)
{
    while (size > 0 && descriptor >= 0)
    {
        const auto sent = ::send(descriptor, data, size, MSG_NOSIGNAL);

        if (sent < 0 && errno == EINTR)
            continue;

        if (sent <= 0)
            return;

        data += sent;
        size -= static_cast<size_t>(sent);
    }
}
} // namespace quorvel::clientdetail
