#include "ListenLaterClient.h"

#include "BrowserLauncher.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/socket.h>

namespace quorvel
{

namespace
{
const juce::String apiBase(QUORVEL_API_BASE);
const juce::String webBase(QUORVEL_WEB_BASE);
const juce::String authBase(QUORVEL_AUTH_BASE);

constexpr int requestTimeoutMs = 15000;
constexpr int uploadConnectTimeoutMs = 30000;
constexpr int requestWaitMs = 5000;
constexpr int requestReadBytes = 4095;
constexpr int pauseBeforeCloseMs = 60;
constexpr int destructorWaitMs = 15000;
constexpr int answerChunkBytes = 8192;

const char* const expiredText = "your sign-in expired - sign in again.";
const char* const couldNotSaveText = "couldn't save. try again.";

juce::String bearerHeader(const juce::String& token)
{
    return "Authorization: Bearer " + token;
}

/** Text escaped for an HTML attribute value, so that a link that came over the network cannot leave the
    attribute; the browser undoes these escapes, so the link itself is unchanged. */
juce::String escapeForAttribute(const juce::String& text)
{
    return text.replace("&", "&amp;")
        .replace("'", "&#39;")
        .replace("\"", "&quot;")
        .replace("<", "&lt;")
        .replace(">", "&gt;");
}

juce::int64 sizeLimitFrom(const juce::var& value)
{
    const double number = value.isString() ? value.toString().trim().getDoubleValue() : static_cast<double>(value);

    if (!std::isfinite(number) || number <= 0.0)
        return 0;

    if (number >= static_cast<double>(std::numeric_limits<juce::int64>::max()))
        return std::numeric_limits<juce::int64>::max();

    return static_cast<juce::int64>(number);
}

/** A bearer token never holds control characters; one that does would add lines to the request's headers. */
bool isUsableToken(const juce::String& token)
{
    for (auto c : token)
        if (c < 0x20 || c == 0x7f)
            return false;

    return true;
}

juce::String utf8(const char* text)
{
    return juce::String(juce::CharPointer_UTF8(text));
}

/** Programs started while the socket is open (the browser, say) do not inherit it. */
void keepFromChildren(int descriptor)
{
    if (descriptor >= 0)
        ::fcntl(descriptor, F_SETFD, ::fcntl(descriptor, F_GETFD) | FD_CLOEXEC);
}

/** Sends everything it can; a peer that has hung up or reset ends the send with an error instead of raising
    SIGPIPE, which would end the whole process (the host, in the plug-in's case). */
void sendWithoutSignal(int descriptor, const char* data, size_t size)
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
} // namespace

std::atomic<int> ListenLaterClient::callbackWaitMs{180000};

//==============================================================================
ListenLaterClient::ListenLaterClient(juce::ApplicationProperties& store) : properties(store) {}

ListenLaterClient::~ListenLaterClient()
{
    cancelTransfer();

    {
        const std::lock_guard<std::mutex> lock(shared->requestLock);
        shared->closing = true;

        for (auto* request : shared->openRequests)
            request->cancel();
    }

    pool.removeAllJobs(true, destructorWaitMs);
    masterReference.clear();
}

void ListenLaterClient::cancelTransfer()
{
    cancelRequested = true;
    const std::lock_guard<std::mutex> lock(streamLock);

    if (activeStream != nullptr)
        activeStream->cancel();

    if (callbackSocket != nullptr)
        callbackSocket->close();
}

//==============================================================================
void ListenLaterClient::signOut()
{
    writeSettings([](juce::PropertiesFile& settings) { settings.removeValue(SharedSettings::tokenKey); });
    linkUrl.clear();
    linkToken.clear();
    statusText.clear();
    email.clear();
    name.clear();
    avatar.clear();
}

//==============================================================================
juce::String ListenLaterClient::escapeQueryValue(const juce::String& text)
{
    static const char* const hex = "0123456789ABCDEF";
    juce::String escaped;

    for (auto* p = text.toRawUTF8(); *p != 0; ++p)
    {
        const auto byte = static_cast<unsigned char>(*p);
        const bool unreserved = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                                (byte >= '0' && byte <= '9') || std::strchr("_-.~()", byte) != nullptr;

        if (unreserved)
            escaped << static_cast<char>(byte);
        else
            escaped << '%' << hex[byte >> 4] << hex[byte & 0x0f];
    }

    return escaped;
}

juce::String ListenLaterClient::studioAddressFor(const juce::String& token)
{
    return webBase + "/studio#t=" + escapeQueryValue(token);
}

juce::String ListenLaterClient::sendRequest(Shared* sharedParts, const juce::URL& url, bool post,
                                            const juce::String& verb, const juce::String& headers, int& status)
{
    status = 0;
    juce::WebInputStream stream(url, post);
    stream.withExtraHeaders(headers);
    stream.withConnectionTimeout(requestTimeoutMs);

    if (verb.isNotEmpty())
        stream.withCustomRequestCommand(verb);

    if (sharedParts != nullptr)
    {
        const std::lock_guard<std::mutex> lock(sharedParts->requestLock);

        if (sharedParts->closing)
            return {};

        sharedParts->openRequests.push_back(&stream);
    }

    juce::String body;

    if (stream.connect(nullptr))
    {
        status = stream.getStatusCode();
        body = stream.readEntireStreamAsString();
    }

    if (sharedParts != nullptr)
    {
        const std::lock_guard<std::mutex> lock(sharedParts->requestLock);
        auto& open = sharedParts->openRequests;
        open.erase(std::remove(open.begin(), open.end(), &stream), open.end());
    }

    return body;
}

juce::String ListenLaterClient::fetchStudioLink(const juce::String& token, int& status)
{
    return fetchStudioLink(nullptr, token, status);
}

juce::String ListenLaterClient::fetchStudioLink(Shared* sharedParts, const juce::String& token, int& status)
{
    const auto url = juce::URL(apiBase + "/api/studio-link").withPOSTData(" ");
    const auto body = sendRequest(sharedParts, url, true, {}, bearerHeader(token), status);
    return juce::JSON::parse(body)["url"].toString();
}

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

//==============================================================================
// Identity

void ListenLaterClient::refreshIdentity()
{
    const auto token = SharedSettings::rereadToken(properties);

    if (token.isEmpty())
    {
        email.clear();
        name.clear();
        avatar.clear();
        return;
    }

    juce::WeakReference<ListenLaterClient> weak(this);

    pool.addJob(
        [shared = shared, weak, token]
        {
            int status = 0;
            const auto body =
                sendRequest(shared.get(), juce::URL(apiBase + "/api/ping"), false, {}, bearerHeader(token), status);
            const auto identity = juce::JSON::parse(body);
            const auto newEmail = identity["email"].toString();
            const auto newName = identity["name"].toString();
            const auto newAvatar = identity["avatar"].toString();
            const auto caps = identity["caps"];
            const auto limit = caps.isObject() ? sizeLimitFrom(caps["maxFileBytes"]) : juce::int64(0);

            juce::MessageManager::callAsync(
                [weak, status, newEmail, newName, newAvatar, limit]
                {
                    auto* client = weak.get();

                    if (client == nullptr)
                        return;

                    if (status == 401)
                    {
                        client->signOut();
                        return;
                    }

                    if (status != 200)
                        return;

                    client->email = newEmail;
                    client->name = newName;
                    client->avatar = newAvatar;

                    if (limit > 0)
                        client->maxFileBytes = limit;
                });
        });
}

#if QUORVEL_CLIENT_UPLOADS
//==============================================================================
// Uploads

void ListenLaterClient::uploadFile(const juce::File& file, const juce::String& title, int expiryDays,
                                   const juce::String& pin, const juce::String& message, bool burn, bool allowDownload,
                                   LinkArrived onLinkArrived)
{
    if (state != idle)
        return;

    if (SharedSettings::loadedToken(properties).isEmpty())
    {
        statusText = "Sign in to make a listen link.";
        return;
    }

    if (!file.existsAsFile())
    {
        statusText = "Choose a file first.";
        return;
    }

    state = saving;
    statusText.clear();
    linkUrl.clear();
    linkToken.clear();
    cancelRequested = false;
    uploadProgress->store(0.0f);

    const auto token = SharedSettings::loadedToken(properties);
    const int expiry = burn ? 1 : expiryDays;
    juce::WeakReference<ListenLaterClient> weak(this);

    pool.addJob(
        [shared = shared, progress = uploadProgress, weak, file, title, expiry, pin, message, burn, allowDownload,
         token, onLinkArrived]
        {
            const auto result =
                doUploadFile(shared, progress, file, title, expiry, pin, message, burn, allowDownload, token);

            if (result.ok && onLinkArrived)
                onLinkArrived(result.url, result.token);

            juce::MessageManager::callAsync(
                [weak, result]
                {
                    if (auto* client = weak.get())
                        client->finishSave(result);
                });
        });
}

ListenLaterClient::Result ListenLaterClient::doUploadFile(const std::shared_ptr<Shared>& shared,
                                                          const std::shared_ptr<std::atomic<float>>& progress,
                                                          const juce::File& file, const juce::String& title,
                                                          int expiryDays, const juce::String& pin,
                                                          const juce::String& message, bool burn, bool allowDownload,
                                                          const juce::String& token)
{
    const auto extension = file.getFileExtension().toLowerCase();
    const juce::String contentType = extension == ".flac"                            ? "audio/flac"
                                     : (extension == ".aif" || extension == ".aiff") ? "audio/aiff"
                                                                                     : "audio/wav";

    const char* overrideAddress = std::getenv("QUORVEL_UPLOAD_URL");
    const auto address = overrideAddress != nullptr ? juce::String::fromUTF8(overrideAddress) : apiBase + "/api/upload";

    // Not parsed: a query in the address stays in the address instead of becoming a form field.
    const auto form = juce::URL::createWithoutParsing(address)
                          .withParameter("title", title.isNotEmpty() ? title : file.getFileNameWithoutExtension())
                          .withParameter("expiry", juce::String(expiryDays))
                          .withParameter("pin", pin)
                          .withParameter("message", message)
                          .withParameter("burn", burn ? "1" : "")
                          .withParameter("download", allowDownload ? "1" : "")
                          .withFileToUpload("file", file, contentType);

    int status = 0;
    const auto body = postWithWatchdog(shared, progress, form, token, status);
    return uploadResult(*shared, status, body);
}

juce::String ListenLaterClient::postWithWatchdog(const std::shared_ptr<Shared>& shared,
                                                 const std::shared_ptr<std::atomic<float>>& progress,
                                                 const juce::URL& form, const juce::String& token, int& status)
{
    struct ProgressListener : public juce::WebInputStream::Listener
    {
        ProgressListener(Shared& s, std::atomic<float>& p) : sharedParts(s), value(p) {}

        bool postDataSendProgress(juce::WebInputStream&, int bytesSent, int totalBytes) override
        {
            if (totalBytes > 0)
                value.store(static_cast<float>(bytesSent) / static_cast<float>(totalBytes));

            return !sharedParts.cancelRequested.load();
        }

        Shared& sharedParts;
        std::atomic<float>& value;
    };

    juce::WebInputStream stream(form, true);
    stream.withExtraHeaders(bearerHeader(token));
    stream.withConnectionTimeout(uploadConnectTimeoutMs);

    {
        const std::lock_guard<std::mutex> lock(shared->streamLock);
        shared->activeStream = &stream;
    }

    status = 0;
    juce::MemoryOutputStream answer;
    ProgressListener listener(*shared, *progress);

    if (!shared->cancelRequested && stream.connect(&listener) && !shared->cancelRequested)
    {
        status = stream.getStatusCode();
        progress->store(1.0f);

        // The answer is decoded once at the end, so a character split between two reads stays whole.
        char buffer[answerChunkBytes];

        while (!stream.isExhausted() && !shared->cancelRequested)
        {
            const int bytesRead = stream.read(buffer, answerChunkBytes);

            if (bytesRead <= 0)
                break;

            answer.write(buffer, static_cast<size_t>(bytesRead));
        }
    }

    {
        const std::lock_guard<std::mutex> lock(shared->streamLock);
        shared->activeStream = nullptr;
    }

    return answer.toUTF8();
}

ListenLaterClient::Result ListenLaterClient::uploadResult(const Shared& sharedParts, int status,
                                                          const juce::String& body)
{
    Result result;
    result.status = status;
    const auto answer = juce::JSON::parse(body);

    if (status == 401)
        return result;

    if (status == 200 && answer["url"].toString().isNotEmpty())
    {
        result.ok = true;
        result.url = answer["url"].toString();
        result.token = answer["token"].toString();
        return result;
    }

    if (sharedParts.cancelRequested)
        result.message = "save cancelled.";
    else if (auto* object = answer.getDynamicObject(); object != nullptr && object->hasProperty("message"))
        result.message = answer["message"].toString();
    else
        result.message = couldNotSaveText;

    return result;
}

void ListenLaterClient::finishSave(const Result& result)
{
    state = idle;

    if (result.ok || result.status > 0)
    {
        writeSettings(
            [](juce::PropertiesFile& settings)
            {
                settings.removeValue("pendingSaveTitle");
                settings.removeValue("pendingSaveAt");
            });

        if (result.ok)
        {
            linkUrl = result.url;
            linkToken = result.token;
            statusText.clear();
            return;
        }

        if (result.status == 401)
        {
            writeSettings([](juce::PropertiesFile& settings) { settings.removeValue(SharedSettings::tokenKey); });
            statusText = expiredText;
            return;
        }
    }

    statusText = result.message.isNotEmpty() ? result.message : juce::String(couldNotSaveText);
}

void ListenLaterClient::cancelSave()
{
    if (state == saving)
        cancelTransfer();
}

void ListenLaterClient::clearResult()
{
    linkUrl.clear();
    linkToken.clear();
    statusText.clear();
}

//==============================================================================
// Link edits and studio links

juce::String ListenLaterClient::studioUrl() const
{
    return studioAddressFor(SharedSettings::loadedToken(properties));
}

juce::String ListenLaterClient::editUrl(const juce::String& linkId) const
{
    return studioUrl() + "&edit=" + escapeQueryValue(linkId);
}

void ListenLaterClient::applyLinkEdits(const juce::String& title, const juce::String& message, const juce::String& pin,
                                       bool setPin, int expiryDays, bool burn, bool allowDownload)
{
    const auto token = SharedSettings::loadedToken(properties);

    if (state != idle || linkToken.isEmpty() || token.isEmpty())
        return;

    state = saving;

    auto* edits = new juce::DynamicObject();
    edits->setProperty("title", title);
    edits->setProperty("message", message);

    if (setPin)
        edits->setProperty("pin", pin);

    if (burn)
        edits->setProperty("burn", true);
    else if (expiryDays > 0)
        edits->setProperty("expiryDays", expiryDays);

    edits->setProperty("allowDownload", allowDownload);
    const auto body = juce::JSON::toString(juce::var(edits), true);

    enum class Outcome
    {
        done,
        failed,
        expired
    };
    juce::WeakReference<ListenLaterClient> weak(this);

    pool.addJob(
        [shared = shared, weak, token, linkId = linkToken, body]
        {
            int studioStatus = 0;
            const auto studioLink = fetchStudioLink(shared.get(), token, studioStatus);
            const auto studioToken =
                studioLink.contains("#t=")
                    ? juce::URL::removeEscapeChars(studioLink.fromFirstOccurrenceOf("#t=", false, false))
                    : juce::String();
            auto outcome = Outcome::failed;

            if (studioStatus == 401)
            {
                outcome = Outcome::expired;
            }
            else if (studioToken.isNotEmpty())
            {
                int status = 0;
                sendRequest(shared.get(), juce::URL(apiBase + "/api/links/" + linkId).withPOSTData(body), true, "PATCH",
                            bearerHeader(studioToken) + "\r\nContent-Type: application/json", status);
                outcome = status == 200 ? Outcome::done : Outcome::failed;
            }

            juce::MessageManager::callAsync(
                [weak, outcome]
                {
                    auto* client = weak.get();

                    if (client == nullptr)
                        return;

                    client->state = idle;

                    if (outcome == Outcome::expired)
                    {
                        client->signOut();
                        client->statusText = expiredText;
                    }
                    else if (outcome == Outcome::failed)
                    {
                        client->statusText = "link made - edits didn't stick. fix them in the studio.";
                    }
                });
        });
}

void ListenLaterClient::openStudioInBrowser(const juce::String& linkId)
{
    const auto token = SharedSettings::loadedToken(properties);

    if (token.isEmpty())
        return;

    const auto fallback = linkId.isNotEmpty() ? editUrl(linkId) : studioUrl();
    juce::WeakReference<ListenLaterClient> weak(this);

    pool.addJob(
        [shared = shared, weak, token, linkId, fallback]
        {
            int status = 0;
            const auto link = fetchStudioLink(shared.get(), token, status);
            auto address = fallback;

            if (link.isNotEmpty())
                address = linkId.isNotEmpty() ? link + "&edit=" + escapeQueryValue(linkId) : link;

            juce::MessageManager::callAsync(
                [weak, expired = status == 401, address]
                {
                    if (expired)
                    {
                        if (auto* client = weak.get())
                            client->signOut();

                        return;
                    }

                    BrowserLauncher::open(address);
                });
        });
}
#endif

#if QUORVEL_CLIENT_CODE_SIGNIN
//==============================================================================
// Code sign-in

void ListenLaterClient::signInWithCode(const juce::String& pastedCode)
{
    const auto code = pastedCode.trim();

    if (state != idle)
        return;

    if (code.isEmpty())
    {
        statusText = "Paste the code from your account first.";
        return;
    }

    state = signingIn;
    statusText.clear();
    linkUrl.clear();

    juce::WeakReference<ListenLaterClient> weak(this);

    pool.addJob(
        [shared = shared, weak, code]
        {
            const bool accepted = verifyCode(shared.get(), code);

            juce::MessageManager::callAsync(
                [weak, code, accepted]
                {
                    if (auto* client = weak.get())
                        client->finishCodeSignIn(code, accepted);
                });
        });
}

bool ListenLaterClient::verifyCode(const juce::String& code)
{
    return verifyCode(nullptr, code);
}

bool ListenLaterClient::verifyCode(Shared* sharedParts, const juce::String& code)
{
    if (!isUsableToken(code))
        return false;

    int status = 0;
    sendRequest(sharedParts, juce::URL(apiBase + "/api/ping"), false, {}, bearerHeader(code), status);
    return status == 200;
}

void ListenLaterClient::finishCodeSignIn(const juce::String& code, bool accepted)
{
    state = idle;

    if (!accepted)
    {
        statusText = "That code didn't work. Copy a fresh one from your account.";
        return;
    }

    writeSettings([&code](juce::PropertiesFile& settings) { settings.setValue(SharedSettings::tokenKey, code); });
    statusText = "Signed in.";
}
#endif

} // namespace quorvel
