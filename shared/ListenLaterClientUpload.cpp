#include "ListenLaterClient.h"

#include "ClientCommon.h"

#include <algorithm>

namespace quorvel
{

using namespace clientdetail;

//==============================================================================
// Uploads

void ListenLaterClient::uploadFile(const juce::File& file, const juce::String& title, int expiryDays,
                                   const juce::String& pin, const juce::String& message, bool burn, bool allowDownload)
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
         token]
        {
            const auto result =
                doUploadFile(shared, progress, file, title, expiry, pin, message, burn, allowDownload, token);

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

} // namespace quorvel
