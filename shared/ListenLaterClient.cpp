#include "ListenLaterClient.h"

#include "ClientCommon.h"

#include <algorithm>
#include <cstring>

namespace quorvel
{

using namespace clientdetail;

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

} // namespace quorvel
