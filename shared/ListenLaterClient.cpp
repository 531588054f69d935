/*
 * Holds the client's shared plumbing: shutdown, cancelling, change notices, sign-out, the blocking
 * request helper and the identity refresh. Network work runs in pool jobs that go through
 * sendRequest, which lists each job's request in the shared state so the destructor can abandon
 * it. Outcomes return to the message thread through the lifetime token, and the account fields are
 * written there. streamLock covers the upload and the sign-in listener, requestLock the list of
 * open requests and the closing flag; the two are not held together here.
 */
#include "ListenLaterClient.h"

#include "ClientCommon.h"
#include "MultipartUpload.h"

#include <algorithm>
#include <cstring>

namespace quorvel
{

using namespace clientdetail;

std::atomic<int> ListenLaterClient::callbackWaitMs{180000};
// The qualified name is needed: inside this initializer the bare name would mean the member itself
// and not the constant.
std::atomic<int> ListenLaterClient::requestDeadlineMs{clientdetail::requestDeadlineMs};
std::atomic<int> ListenLaterClient::uploadAnswerMs{clientdetail::uploadAnswerMs};

//==============================================================================
ListenLaterClient::ListenLaterClient(juce::ApplicationProperties& store) : properties(store) {}

ListenLaterClient::~ListenLaterClient()
{
    // Every job ends at once: its request is abandoned (also one that starts from now on), the sign-in's
    // listener closed. Joining the pool then waits moments, not the network's time-outs.
    cancelRequested = true;

    {
        const std::lock_guard<std::mutex> lock(streamLock);

        if (activeUpload != nullptr)
            activeUpload->abandon();

        if (callbackSocket != nullptr)
            callbackSocket->close();
    }

    {
        const std::lock_guard<std::mutex> lock(shared->requestLock);
        // Set under the same lock as the sweep below. A request is either already listed and gets
        // abandoned, or it takes the lock later, sees the flag and does not start.
        shared->closing = true;

        for (auto* request : shared->openRequests)
            request->abandon();
    }

    // Comes last, because joining is quick only after everything a job could be waiting on has
    // been ended.
    pool.stop();
}

void ListenLaterClient::cancelTransfer()
{
    // Reaches the upload and the sign-in listener only; requests listed in openRequests carry on.
    cancelRequested = true;
    const std::lock_guard<std::mutex> lock(streamLock);

    if (activeUpload != nullptr)
        activeUpload->cancel();

    if (callbackSocket != nullptr)
        callbackSocket->close();
}

void ListenLaterClient::changed()
{
    // The notice runs in a later message, so message-thread callers may ask for it before they
    // write the fields. onChange is looked up at that time, and each call here posts its own
    // notice.
    lifetime.post(
        [this]
        {
            if (onChange)
                onChange();
        });
}

//==============================================================================
void ListenLaterClient::signOut()
{
    changed();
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

    // Works on UTF-8 bytes, so one character can give several escapes: "a b" becomes "a%20b" and
    // "é", bytes C3 A9, becomes "%C3%A9". Ending at the zero byte also matters to strchr, which
    // would otherwise match its own terminator.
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
    // The token follows the '#', so it is part of the fragment, which browsers do not send to the
    // server when they load the page.
    return webBase + "/studio#t=" + escapeQueryValue(token);
}

juce::String ListenLaterClient::sendRequest(Shared* sharedParts, const juce::String& method, const juce::String& url,
                                            const juce::StringArray& headers, const std::optional<std::string>& body,
                                            int& status)
{
    // Cleared first, so the early return during shutdown also reads as no answer.
    status = 0;
    HttpRequest request(requestLimits(requestDeadlineMs.load()));
    request.setUserAgent(userAgent());

    for (const auto& header : headers)
        request.addHeader(header);

    if (body.has_value())
    {
        // The length as a header line of the client's own, spelt as the service has always been sent it.
        request.addHeader("Content-length: " + juce::String(static_cast<juce::int64>(body->size())));
        request.setBody(*body);
    }

    if (sharedParts != nullptr)
    {
        const std::lock_guard<std::mutex> lock(sharedParts->requestLock);

        if (sharedParts->closing)
            return {};

        // The list holds a plain pointer to this function's local object. An abandon that arrives
        // before perform begins is not lost, since the request keeps the flag and checks it.
        sharedParts->openRequests.push_back(&request);
    }

    const auto answer = request.perform(method, url);

    if (sharedParts != nullptr)
    {
        const std::lock_guard<std::mutex> lock(sharedParts->requestLock);
        auto& open = sharedParts->openRequests;
        // Has to happen before the request goes out of scope, or the destructor could call abandon
        // on a dead object.
        open.erase(std::remove(open.begin(), open.end(), &request), open.end());
    }

    status = answer.status;
    return juce::String::fromUTF8(answer.body.data(), static_cast<int>(answer.body.size()));
}

juce::String ListenLaterClient::fetchStudioLink(const juce::String& token, int& status)
{
    // Without shared parts the request is not listed, so a client's destructor cannot end it and
    // it runs until its own limits.
    return fetchStudioLink(nullptr, token, status);
}

juce::String ListenLaterClient::fetchStudioLink(Shared* sharedParts, const juce::String& token, int& status)
{
    // A single space with the form content type: the body the service has always been sent here.
    const auto body =
        sendRequest(sharedParts, "POST", apiBase + "/api/studio-link",
                    {bearerHeader(token), "Content-Type: application/x-www-form-urlencoded"}, std::string(" "), status);
    // An empty body or one that is not JSON parses to a void value, so the result is then an empty
    // text; callers learn the cause from status.
    return juce::JSON::parse(body)["url"].toString();
}

//==============================================================================
// Identity

void ListenLaterClient::refreshIdentity()
{
    const auto token = SharedSettings::rereadToken(properties);
    changed();

    if (token.isEmpty())
    {
        email.clear();
        name.clear();
        avatar.clear();
        return;
    }

    // The job carries `this` only to pass it into the posted call; the request itself uses the
    // shared parts and the copied token. The poster is taken here because the client may be gone
    // by the time the job posts.
    pool.addJob(
        [this, shared = shared, back = lifetime.poster(), token]
        {
            int status = 0;
            const auto body =
                sendRequest(shared.get(), "GET", apiBase + "/api/ping", {bearerHeader(token)}, std::nullopt, status);
            const auto identity = juce::JSON::parse(body);
            const auto newEmail = identity["email"].toString();
            const auto newName = identity["name"].toString();
            const auto newAvatar = identity["avatar"].toString();
            const auto caps = identity["caps"];
            // 0 stands for no usable limit, and maxFileBytes then keeps its value.
            const auto limit = caps.isObject() ? sizeLimitFrom(caps["maxFileBytes"]) : juce::int64(0);

            back.post(
                [this, status, newEmail, newName, newAvatar, limit]
                {
                    changed();
                    // The service has refused the token, so it is removed from the settings as
                    // well. signOut asks for a notice of its own, so onChange is called twice in
                    // this case.
                    if (status == 401)
                    {
                        signOut();
                        return;
                    }

                    // With any other status, including 0 for no answer, the known identity stays,
                    // so a network failure does not blank the account.
                    if (status != 200)
                        return;

                    email = newEmail;
                    name = newName;
                    avatar = newAvatar;

                    if (limit > 0)
                        maxFileBytes = limit;
                });
        });
}

} // namespace quorvel
