#include "ListenLaterClient.h"

#include "ClientCommon.h"
#include "BrowserLauncher.h"

namespace quorvel
{

using namespace clientdetail;

//==============================================================================
// Browser sign-in

void ListenLaterClient::signIn()
{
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

    juce::WeakReference<ListenLaterClient> weak(this);

    pool.addJob(
        [shared = shared, weak, socket]
        {
            const auto token = doSignIn(shared, socket);

            {
                const std::lock_guard<std::mutex> lock(shared->streamLock);

                if (shared->callbackSocket == socket)
                    shared->callbackSocket = nullptr;
            }

            juce::MessageManager::callAsync(
                [weak, token]
                {
                    if (auto* client = weak.get())
                        client->finishSignIn(token);
                });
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

        for (int port = firstCallbackPort; port <= lastCallbackPort && boundPort == 0; ++port)
            if (socket->createListener(port, "127.0.0.1"))
                boundPort = port;

        if (boundPort == 0)
            return {};

        keepFromChildren(socket->getRawSocketHandle());
    }

    const auto callback = "http://127.0.0.1:" + juce::String(boundPort) + "/cb";
    BrowserLauncher::open(authBase + "/apps/quorvel/auth?cb=" + escapeQueryValue(callback));
    return awaitCallbackToken(shared, socket);
}

juce::String ListenLaterClient::awaitCallbackToken(const std::shared_ptr<Shared>& shared,
                                                   const std::shared_ptr<juce::StreamingSocket>& listener)
{
    if (listener->waitUntilReady(true, callbackWaitMs.load()) != 1)
        return {};

    std::unique_ptr<juce::StreamingSocket> connection(listener->waitForNextConnection());

    if (connection == nullptr)
        return {};

    keepFromChildren(connection->getRawSocketHandle());

    juce::String requestText;

    if (connection->waitUntilReady(true, requestWaitMs) == 1)
    {
        char buffer[requestReadBytes + 1] = {};
        const int bytesRead = connection->read(buffer, requestReadBytes, false);

        if (bytesRead > 0)
            requestText = juce::String::fromUTF8(buffer, bytesRead);
    }

    const auto token = parseCallbackToken(requestText);
    juce::String page;

    if (token.isNotEmpty())
    {
        int status = 0;
        auto link = fetchStudioLink(shared.get(), token, status);

        if (link.isEmpty())
            link = studioAddressFor(token);

        page = answerPage(link, true);
    }
    else
    {
        page = answerPage({}, false);
    }

    const auto pageBytes = page.toUTF8();
    const auto pageLength = static_cast<int>(std::strlen(pageBytes.getAddress()));
    juce::MemoryOutputStream answer;
    answer << "HTTP/1.1 200 OK\r\n"
           << "Content-Type: text/html; charset=utf-8\r\n"
           << "Content-Length: " << pageLength << "\r\n"
           << "Connection: close\r\n"
           << "\r\n";
    answer.write(pageBytes.getAddress(), static_cast<size_t>(pageLength));
    sendWithoutSignal(connection->getRawSocketHandle(), static_cast<const char*>(answer.getData()),
                      answer.getDataSize());

    juce::Thread::sleep(pauseBeforeCloseMs);
    connection->close();
    return token;
}

juce::String ListenLaterClient::parseCallbackToken(const juce::String& requestText)
{
    const auto line = requestText.upToFirstOccurrenceOf("\r\n", false, false);
    const int firstSpace = line.indexOfChar(' ');
    const int lastSpace = line.lastIndexOfChar(' ');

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

    return head +
           utf8("<h2 style='margin:14px 0 6px'>You're signed in</h2><p style='color:#9a9aa2'>"
                "Taking you to your studio\xe2\x80\xa6 <a id='go' href='") +
           escapeForAttribute(studioLink) +
           "' style='color:#4d6bff'>open it now</a></p></div>"
           "<script>location.replace(document.getElementById('go').href);</script>";
}

void ListenLaterClient::finishSignIn(const juce::String& token)
{
    state = idle;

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
