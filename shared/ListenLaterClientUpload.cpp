/*
 * Uploads an audio file to make a listen link and keeps the outcome for the caller. uploadFile
 * checks the preconditions, gives out a ticket and starts a pool job; doUploadFile opens the file
 * and builds the form, postWithWatchdog sends it, and uploadResult turns the answer into a Result.
 * finishSave, posted back, returns to idle and stores the Result under its ticket. The state lets
 * one transfer run at a time, while finished results stay available by ticket until they are
 * cleared or pushed out by newer ones.
 */
#include "ListenLaterClient.h"

#include "ClientCommon.h"
#include "MultipartUpload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel
{

using namespace clientdetail;

//==============================================================================
// Uploads

int ListenLaterClient::uploadFile(const juce::File& file, const juce::String& title, int expiryDays,
                                  const juce::String& pin, const juce::String& message, bool burn, bool allowDownload,
                                  LinkArrived onLinkArrived)
{
    // A return of 0 means nothing was started. A busy client returns it without touching the
    // status text, which belongs to the work in progress.
    if (state != idle)
        return 0;
    changed();

    if (SharedSettings::loadedToken(properties).isEmpty())
    {
        statusText = "Sign in to make a listen link.";
        return 0;
    }

    if (!file.existsAsFile())
    {
        statusText = "Choose a file first.";
        return 0;
    }

    state = saving;
    statusText.clear();
    linkUrl.clear();
    linkToken.clear();
    cancelRequested = false;
    uploadProgress->store(0.0f);

    const int ticket = ++lastTicket;
    // runningTicket goes back to 0 when the upload ends; resultTicket stays, so clearResult can
    // tell whose link and text are on show.
    runningTicket = ticket;
    resultTicket = ticket;

    const auto token = SharedSettings::loadedToken(properties);
    // Burning overrides the chosen expiry: burn with expiryDays 30 sends 1.
    const int expiry = burn ? 1 : expiryDays;
    pool.addJob(
        [this, shared = shared, progress = uploadProgress, back = lifetime.poster(), ticket, file, title, expiry, pin,
         message, burn, allowDownload, token, onLinkArrived]
        {
            auto result = doUploadFile(shared, progress, file, title, expiry, pin, message, burn, allowDownload, token);
            result.ticket = ticket;

            // Runs on the pool's thread before finishSave is posted, so the callback must not
            // expect resultOf to know this ticket yet.
            if (result.ok && onLinkArrived)
                onLinkArrived(result.url, result.token);

            back.post([this, result] { finishSave(result); });
        });

    return ticket;
}

namespace
{
/** The file to send, opened before the request is made so that what is sent is what was opened. */
class OpenedFile
{
public:
    explicit OpenedFile(const juce::File& file)
    {
        // Not blocking on open, so a named pipe cannot hold the job; only a regular file with contents is sent.
        descriptor = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat info;

        if (descriptor >= 0 && ::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
            size = info.st_size;
    }

    ~OpenedFile()
    {
        if (descriptor >= 0)
            ::close(descriptor);
    }

    // Size stays 0 when opening, the type check or the size check fails, so this one test covers
    // them all; an empty file counts as unreadable.
    bool readable() const { return size > 0; }

    int descriptor = -1;
    juce::int64 size = 0;

    JUCE_DECLARE_NON_COPYABLE(OpenedFile)
};
} // namespace

ListenLaterClient::Result ListenLaterClient::doUploadFile(const std::shared_ptr<Shared>& shared,
                                                          const std::shared_ptr<std::atomic<float>>& progress,
                                                          const juce::File& file, const juce::String& title,
                                                          int expiryDays, const juce::String& pin,
                                                          const juce::String& message, bool burn, bool allowDownload,
                                                          const juce::String& token)
{
    // Declared before the upload and so destroyed after it: the form holds just the descriptor,
    // which must stay open until the request is over.
    const OpenedFile opened(file);

    if (!opened.readable())
    {
        Result unreadable;
        unreadable.message = unreadableText;
        return unreadable;
    }

    const auto extension = file.getFileExtension().toLowerCase();
    // Any other extension is sent as WAV.
    const juce::String contentType = extension == ".flac"                            ? "audio/flac"
                                     : (extension == ".aif" || extension == ".aiff") ? "audio/aiff"
                                                                                     : "audio/wav";

    const char* overrideAddress = std::getenv("QUORVEL_UPLOAD_URL");
    const auto address = overrideAddress != nullptr ? juce::String::fromUTF8(overrideAddress) : apiBase + "/api/upload";

    MultipartUpload upload(address, bearerHeader(token), uploadConnectTimeoutMs, uploadAnswerMs.load(), *progress);
    upload.addField("title", title.isNotEmpty() ? title : file.getFileNameWithoutExtension());
    upload.addField("expiry", juce::String(expiryDays));
    upload.addField("pin", pin);
    upload.addField("message", message);
    // Flags travel as text, with an empty value for false.
    upload.addField("burn", burn ? "1" : "");
    upload.addField("download", allowDownload ? "1" : "");
    upload.addFile("file", opened.descriptor, opened.size, file.getFileName(), contentType);

    int status = 0;
    const auto body = postWithWatchdog(shared, progress, upload, status);
    return uploadResult(*shared, status, body);
}

juce::String ListenLaterClient::postWithWatchdog(const std::shared_ptr<Shared>& shared,
                                                 const std::shared_ptr<std::atomic<float>>& progress,
                                                 MultipartUpload& upload, int& status)
{
    {
        // Published before cancelRequested is read: a cancel already set stops the request from
        // starting, and a later one can find the upload through this pointer.
        const std::lock_guard<std::mutex> lock(shared->streamLock);
        shared->activeUpload = &upload;
    }

    const auto answer = shared->cancelRequested ? HttpRequest::Answer{} : upload.perform();
    status = answer.status;

    // Any answer fills the bar, an error included; without one the progress stays where it was.
    if (status > 0)
        progress->store(1.0f);

    {
        const std::lock_guard<std::mutex> lock(shared->streamLock);
        // The upload lives on doUploadFile's stack, so the pointer has to be gone before that
        // returns.
        shared->activeUpload = nullptr;
    }

    // Decoded once at the end, so a character split between two reads stays whole.
    return juce::String::fromUTF8(answer.body.data(), static_cast<int>(answer.body.size()));
}

ListenLaterClient::Result ListenLaterClient::uploadResult(const Shared& sharedParts, int status,
                                                          const juce::String& body)
{
    Result result;
    result.status = status;
    const auto answer = juce::JSON::parse(body);

    // Leaves the message empty; finishSave recognises the status and supplies the expiry text.
    if (status == 401)
        return result;

    // Checked before the cancel flag, so a link the server made just ahead of a cancel is still
    // kept. A 200 without a url, or with a body that is not JSON, falls through to the failures
    // below.
    if (status == 200 && answer["url"].toString().isNotEmpty())
    {
        result.ok = true;
        result.url = answer["url"].toString();
        result.token = answer["token"].toString();
        return result;
    }

    if (sharedParts.cancelRequested)
    {
        result.message = "save cancelled.";
        result.cancelled = true;
    }
    else if (auto* object = answer.getDynamicObject(); object != nullptr && object->hasProperty("message"))
        result.message = answer["message"].toString();
    else
        result.message = couldNotSaveText;

    return result;
}

void ListenLaterClient::finishSave(const Result& result)
{
    changed();
    state = idle;
    runningTicket = 0;
    // Kept ahead of the branches below, so failed and cancelled uploads can be looked up too.
    keepResult(result);

    // A status above 0 means the server answered, whatever it said, so the pending-save entries
    // go; with no answer at all they stay in the settings.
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
    // A sign-in under way is left alone, but link edits also run in saving and pass this check.
    if (state == saving)
        cancelTransfer();
}

void ListenLaterClient::clearResult(int ticket)
{
    changed();
    finishedUploads.erase(ticket);

    // Clearing an older ticket leaves the display alone: once upload 5 has started, clearResult(4)
    // drops the stored result and nothing on show.
    if (ticket != resultTicket)
        return;

    linkUrl.clear();
    linkToken.clear();
    statusText.clear();
}

const ListenLaterClient::Result* ListenLaterClient::resultOf(int ticket) const
{
    const auto found = finishedUploads.find(ticket);
    // Points into finishedUploads, so it is good only until clearResult or keepResult erases that
    // ticket; don't hold on to it across calls.
    return found != finishedUploads.end() ? &found->second : nullptr;
}

bool ListenLaterClient::isUploading(int ticket) const
{
    // The test for 0 matters because runningTicket is 0 after an upload ends, and a refused
    // upload's ticket would otherwise match it.
    return ticket != 0 && ticket == runningTicket;
}

void ListenLaterClient::keepResult(const Result& result)
{
    finishedUploads[result.ticket] = result;

    // A caller that never clears its results (or is gone) leaves only a few behind.
    while (finishedUploads.size() > keptResults)
        finishedUploads.erase(finishedUploads.begin());
}

} // namespace quorvel
