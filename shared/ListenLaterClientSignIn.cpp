/*
 * Signs in through the browser by listening on a loopback port for the redirect that carries the
 * token. signIn starts a pool job; doSignIn binds the listener, opens the sign-in page with the
 * callback address in it, and hands over to awaitCallbackToken, which polls the listener and its
 * connections until one brings a valid callback. The listener is also held in callbackSocket under
 * streamLock, so that it can be closed from outside the job. The token, or an empty string for
 * each kind of failure, goes to finishSignIn, which returns the client to idle.
 */
#include "ListenLaterClient.h"

#include "BrowserLauncher.h"
#include "ClientCommon.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <poll.h>
#include <string>
#include <vector>

namespace quorvel
{

using namespace clientdetail;

//==============================================================================
// Browser sign-in

void ListenLaterClient::signIn()
{
    changed();
    if (state != idle)
        return;

    cancelRequested = false;
    state = signingIn;
    statusText.clear();
    linkUrl.clear();

    auto socket = std::make_shared<juce::StreamingSocket>();

    {
        const std::lock_guard<std::mutex> lock(streamLock);
        callbackSocket = socket;
    }

    pool.addJob(
        [this, shared = shared, back = lifetime.poster(), socket]
        {
            const auto token = doSignIn(shared, socket);

            {
                const std::lock_guard<std::mutex> lock(shared->streamLock);

                // Cleared only while it still holds this job's socket, so the listener of a later
                // sign-in is left in place.
                if (shared->callbackSocket == socket)
                    shared->callbackSocket = nullptr;
            }

            back.post([this, token] { finishSignIn(token); });
        });
}

juce::String ListenLaterClient::doSignIn(const std::shared_ptr<Shared>& shared,
                                         const std::shared_ptr<juce::StreamingSocket>& socket)
{
    int boundPort = 0;

    {
        // The destructor closes this socket under the same lock, so it never closes it while it is being bound;
        // and once it has asked to stop, no listener is made that nothing would wake.
        const std::lock_guard<std::mutex> lock(shared->streamLock);

        if (shared->cancelRequested)
            return {};

        // Ports are tried in ascending order and the first that binds ends the loop, since
        // boundPort is then no longer 0. With every port taken the sign-in fails before a browser
        // is opened.
        for (int port = firstCallbackPort; port <= lastCallbackPort && boundPort == 0; ++port)
            if (socket->createListener(port, "127.0.0.1"))
                boundPort = port;

        if (boundPort == 0)
            return {};

        keepFromChildren(socket->getRawSocketHandle());
    }

    const auto callback = "http://127.0.0.1:" + juce::String(boundPort) + "/cb";
    // The listener is already bound here, so even an immediate redirect finds something to connect
    // to. The callback is a whole address inside a query value, hence the escaping.
    const auto browser = BrowserLauncher::open(authBase + "/apps/quorvel/auth?cb=" + escapeQueryValue(callback));
    if (browser == nullptr)
        return {};
    return awaitCallbackToken(shared, socket, browser.get());
}

namespace
{
constexpr size_t maxWaitingConnections = 16;
constexpr int cancelCheckMs = 250;

/** One accepted connection on the sign-in listener, read until its request line is in, its bytes reach the
    read limit or its time is up. */
struct CallbackConnection
{
    std::unique_ptr<juce::StreamingSocket> socket;
    std::string request;
    double deadlineMs = 0.0;
    bool closedByPeer = false;

    bool complete(double nowMs) const
    {
        return request.find("\r\n") != std::string::npos || request.size() >= requestReadBytes || nowMs >= deadlineMs;
    }

    void readWhatArrived()
    {
        char buffer[requestReadBytes];
        // Never 0: a connection that has reached requestReadBytes counts as complete and is
        // removed before the next round of reads. With no room, recv would return 0 and look like
        // a closed peer.
        const auto room = requestReadBytes - request.size();
        // Does not block, so one slow connection cannot hold up the others; EAGAIN just leaves it
        // for the next round.
        const auto got = ::recv(socket->getRawSocketHandle(), buffer, room, MSG_DONTWAIT);

        if (got > 0)
            request.append(buffer, static_cast<size_t>(got));
        else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            closedByPeer = true;
    }
};

void answerWith(juce::StreamingSocket& connection, const juce::String& page)
{
    const auto pageBytes = page.toUTF8();
    // Content-Length counts bytes, not characters: the ellipsis on the signed-in page is one
    // character but three bytes.
    const auto pageLength = static_cast<int>(std::strlen(pageBytes.getAddress()));
    juce::MemoryOutputStream answer;
    answer << "HTTP/1.1 200 OK\r\n"
           << "Content-Type: text/html; charset=utf-8\r\n"
           << "Content-Length: " << pageLength << "\r\n"
           << "Connection: close\r\n"
           << "\r\n";
    answer.write(pageBytes.getAddress(), static_cast<size_t>(pageLength));
    sendWithoutSignal(connection.getRawSocketHandle(), static_cast<const char*>(answer.getData()),
                      answer.getDataSize());

    // Closing a socket that still has unread request bytes can reset the connection and lose the
    // answer, so the browser gets a moment to take the page first.
    juce::Thread::sleep(pauseBeforeCloseMs);
    connection.close();
}
} // namespace

juce::String ListenLaterClient::awaitCallbackToken(const std::shared_ptr<Shared>& shared,
                                                   const std::shared_ptr<juce::StreamingSocket>& listener,
                                                   Subprocess::Detached* browser)
{
    // Browsers open spare connections that may never carry a request, and may ask for other things first
    // (a site icon): every connection gets its own read limit, anything but the callback gets the failure
    // page, and only the callback, the 180 s, a browser that could not be started or the destructor end the
    // sign-in.
    const auto deadlineMs = juce::Time::getMillisecondCounterHiRes() + callbackWaitMs.load();
    std::vector<CallbackConnection> connections;

    while (!shared->cancelRequested)
    {
        auto nowMs = juce::Time::getMillisecondCounterHiRes();

        if (nowMs >= deadlineMs || (browser != nullptr && browser->failed()))
            return {};

        // Sleeps at most cancelCheckMs, because neither cancelRequested nor a failed browser wakes
        // poll. A connection with 100 ms left shortens the wait to 100.
        auto wakeMs = std::min(deadlineMs, nowMs + cancelCheckMs);
        std::vector<pollfd> watched;
        // At the limit the listener is left out of the poll, and new connections wait in the
        // system's queue until one here is done.
        const bool accepting = connections.size() < maxWaitingConnections;

        if (accepting)
            watched.push_back({listener->getRawSocketHandle(), POLLIN, 0});

        for (const auto& connection : connections)
        {
            watched.push_back({connection.socket->getRawSocketHandle(), POLLIN, 0});
            wakeMs = std::min(wakeMs, connection.deadlineMs);
        }

        // Rounded up, because 0.4 ms cut to 0 would make the loop spin until the deadline. Clamped
        // at 0, because poll takes a negative timeout as "wait for ever".
        const auto waitMs = static_cast<int>(std::max(0.0, std::ceil(wakeMs - nowMs)));

        if (::poll(watched.data(), watched.size(), waitMs) < 0 && errno != EINTR)
            return {};

        if (shared->cancelRequested)
            return {};

        nowMs = juce::Time::getMillisecondCounterHiRes();
        size_t index = 0;

        // The listener, when watched, has slot 0, and index++ steps past it whether or not it is
        // ready, so watched[index + i] belongs to connections[i].
        if (accepting && (watched[index++].revents & (POLLIN | POLLERR | POLLHUP)) != 0)
        {
            std::unique_ptr<juce::StreamingSocket> socket(listener->waitForNextConnection());

            if (socket == nullptr)
                return {};

            keepFromChildren(socket->getRawSocketHandle());
            connections.push_back({std::move(socket), {}, nowMs + requestWaitMs, false});
        }

        // Runs over the polled entries, not over connections: with two connections and a new one
        // just accepted, watched holds three entries, index is 1 and the loop covers the first
        // two. The new one has no entry yet and is read next time round.
        for (size_t i = 0; i < watched.size() - index; ++i)
            if ((watched[index + i].revents & (POLLIN | POLLERR | POLLHUP)) != 0)
                connections[i].readWhatArrived();

        for (auto it = connections.begin(); it != connections.end();)
        {
            if (it->closedByPeer)
            {
                it = connections.erase(it);
                continue;
            }

            if (!it->complete(nowMs))
            {
                ++it;
                continue;
            }

            const auto token =
                parseCallbackToken(juce::String::fromUTF8(it->request.data(), static_cast<int>(it->request.size())));

            if (token.isNotEmpty())
            {
                // The status is not looked at: the token already counts as received, and a failed
                // fetch merely sends the browser to the plain studio address instead.
                int status = 0;
                auto link = fetchStudioLink(shared.get(), token, status);

                if (link.isEmpty())
                    link = studioAddressFor(token);

                answerWith(*it->socket, answerPage(link, true));
                return token;
            }

            answerWith(*it->socket, answerPage({}, false));
            it = connections.erase(it);
        }
    }

    return {};
}

// Takes the token from a request line such as "GET /cb?token=ab%2Dc HTTP/1.1": the target lies
// between the first and last space, and the value decodes to "ab-c". The first token parameter
// decides; if isUsableToken refuses it, later ones are not tried.
juce::String ListenLaterClient::parseCallbackToken(const juce::String& requestText)
{
    const auto line = requestText.upToFirstOccurrenceOf("\r\n", false, false);
    const int firstSpace = line.indexOfChar(' ');
    const int lastSpace = line.lastIndexOfChar(' ');

    // Also turns away a request cut off inside its target: "GET /cb?token=ab" has a single space,
    // so both positions are 3 and no shortened token is taken.
    if (firstSpace < 0 || lastSpace <= firstSpace)
        return {};

    const auto method = line.substring(0, firstSpace);
    const auto target = line.substring(firstSpace + 1, lastSpace).trim();

    if (method != "GET" || target.upToFirstOccurrenceOf("?", false, false) != "/cb")
        return {};

    const auto query = target.fromFirstOccurrenceOf("?", false, false);

    for (const auto& parameter : juce::StringArray::fromTokens(query, "&", {}))
        if (parameter.startsWith("token="))
        {
            const auto token = juce::URL::removeEscapeChars(parameter.substring(6));
            return isUsableToken(token) ? token : juce::String();
        }

    return {};
}

juce::String ListenLaterClient::answerPage(const juce::String& studioLink, bool signedIn)
{
    const juce::String head("<!doctype html><meta charset=utf-8><title>tavlo</title>"
                            "<meta name='color-scheme' content='dark'>"
                            "<body style='margin:0;font-family:-apple-system,system-ui,sans-serif;"
                            "background:#0e0e12;color:#f2f2f5;text-align:center'>"
                            "<div style='padding-top:90px'><div style='color:#4d6bff;font-weight:700;"
                            "letter-spacing:.2em;font-size:13px'>tavlo</div>");

    if (!signedIn)
        return head + "<h2 style='margin:14px 0 6px'>Sign-in didn't complete</h2>"
                      "<p style='color:#9a9aa2'>Close this tab and try again from your DAW.</p></div>";

    // The script reads the address back from the link's href, so it needs escaping for the
    // attribute alone. location.replace drops the callback page from the tab's history, so Back
    // does not return to it.
    return head +
           utf8("<h2 style='margin:14px 0 6px'>You're signed in</h2><p style='color:#9a9aa2'>"
                "Taking you to your studio\xe2\x80\xa6 <a id='go' href='") +
           escapeForAttribute(studioLink) +
           "' style='color:#4d6bff'>open it now</a></p></div>"
           "<script>location.replace(document.getElementById('go').href);</script>";
}

void ListenLaterClient::finishSignIn(const juce::String& token)
{
    changed();
    state = idle;

    // Covers a timeout, a cancel, no free port and a browser that did not start; a token stored
    // earlier is kept.
    if (token.isEmpty())
    {
        statusText = "Sign-in didn't finish. Try again.";
        return;
    }

    writeSettings([&token](juce::PropertiesFile& settings) { settings.setValue(SharedSettings::tokenKey, token); });
    statusText = "Signed in.";
    refreshIdentity();
}

} // namespace quorvel
