#pragma once

#include "HttpRequest.h"
#include "LifetimeToken.h"
#include "SharedSettings.h"
#include "Subprocess.h"
#include "WorkerPool.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvel
{

struct ListenLaterClientTestSeam;
class MultipartUpload;

/** The account and listen-link client that both programs compile.

    Every network operation runs as a job on the client's two-thread pool, copies what it needs (the token by
    value) and posts its outcome back to the message thread through the client's lifetime token, so a result
    for a destroyed client is dropped; a job touches the client itself only inside the call it posts. Only the message
    thread starts operations and writes `state`, the text fields and `maxFileBytes`; users read the public fields
    when `onChange` tells them that they changed, or from their timers while an operation runs. Each upload has a
    ticket, so the two callers of uploads (the panel and the bounce watcher) each find and clear only their own
    upload's result. An upload reads its file from the disk as it sends it (MultipartUpload).

    Each operation has its own source file, and each program links the ones it uses: uploads, link edits, studio
    links, cancelSave and clearResult only the uploader; the code sign-in only the receiver.
*/
class ListenLaterClient
{
public:
    /** The outcome of an upload, passed from the job to the message thread. */
    struct Result
    {
        int ticket = 0; // the upload it belongs to, as uploadFile numbered it
        bool ok = false;
        int status = 0;         // HTTP status of the answer; 0 when none arrived or cancelled before it
        juce::String url;       // the listen link, when ok
        juce::String token;     // the link's id, when ok
        juce::String message;   // the failure text, when not ok and the status is not 401
        bool cancelled = false; // ended by a cancel before it made a link
    };

    enum State : int
    {
        idle = 0,
        signingIn = 1,
        saving = 2
    };

    static constexpr juce::int64 defaultMaxFileBytes = 524288000; // 500 MiB
    static constexpr int firstCallbackPort = 49710;
    static constexpr int lastCallbackPort = 49725;

    /** The store must outlive the client. Touches neither the file nor the network. */
    explicit ListenLaterClient(juce::ApplicationProperties& store);

    /** Abandons every request in flight and closes the sign-in listener, so its jobs end at once; waits for
        them and drops every result still on its way. */
    ~ListenLaterClient();

    //==============================================================================
    // Browser sign-in and identity (both programs)

    /** Listens on the first free loopback port of 49710..49725, opens the sign-in page in the default browser
        and waits up to 180 s for the callback. Does nothing unless idle. */
    void signIn();

    /** Re-reads the settings file; with a token, asks the service for the account's identity and size limit
        (a 401 signs out); without one, empties email, name and avatar. */
    void refreshIdentity();

    /** Removes the token from the settings file (one change operation), then empties linkUrl, linkToken,
        statusText, email, name and avatar. Changes neither state nor maxFileBytes. */
    void signOut();

    /** The change operation on the shared settings file: re-read, apply `change(juce::PropertiesFile&)`,
        save at once. */
    template <typename Change> void writeSettings(Change&& change)
    {
        SharedSettings::change(properties, std::forward<Change>(change));
    }

    //==============================================================================
    // Uploads, link edits and studio links (uploader only)

    /** Runs on the client's pool with the link URL and link id of a successful upload the moment the answer
        arrives, before the result is published: a caller that must never send a file twice keeps the link
        here, so a crash before the result reaches the message thread does not lose it. */
    using LinkArrived = std::function<void(const juce::String& linkUrl, const juce::String& linkId)>;

    /** Starts an upload of `file` with its link settings and returns its ticket, or refuses and returns 0
        (busy: silently; no token or no file: with a status text). Watch `state`, `linkUrl`, `linkToken`,
        `statusText` and `uploadProgress`; `resultTicket` says which upload those fields belong to. */
    int uploadFile(const juce::File& file, const juce::String& title, int expiryDays, const juce::String& pin,
                   const juce::String& message, bool burn, bool allowDownload, LinkArrived onLinkArrived = {});

    /** The result of the upload `ticket` names once it has ended, until clearResult(ticket); null while it runs
        or after it was cleared. Results of two callers' uploads never replace each other here. */
    const Result* resultOf(int ticket) const;

    /** True from uploadFile until the upload's result is in. */
    bool isUploading(int ticket) const;

    /** While saving: sets cancelRequested and cancels the running upload's stream. The panel's inline cancel
        of a running upload calls this too. */
    void cancelSave();

    /** Forgets the result of the upload `ticket` names, and empties linkUrl, linkToken and statusText when they
        hold that upload's result; another upload's result stays. */
    void clearResult(int ticket);

    /** Sends the link's edits, authorised by a studio token fetched first. Does nothing while busy, before an
        upload made a link, or while signed out. */
    void applyLinkEdits(const juce::String& title, const juce::String& message, const juce::String& pin, bool setPin,
                        int expiryDays, bool burn, bool allowDownload);

    /** Opens the account's studio page (on the link's edit view when linkId is not empty) in the browser. */
    void openStudioInBrowser(const juce::String& linkId);

    /** The web front-end's studio address for the stored token ("/studio#t=<token>"). */
    juce::String studioUrl() const;

    /** studioUrl() followed by "&edit=" and the escaped link id. */
    juce::String editUrl(const juce::String& linkId) const;

    //==============================================================================
    // Code sign-in (receiver only)

    /** Checks a pasted account code with the identity request and stores it as the token when accepted. */
    void signInWithCode(const juce::String& code);

    /** Blocking: true when the service answers the identity request for `code` with 200. Pool threads only. */
    static bool verifyCode(const juce::String& code);

    //==============================================================================
    // Pieces of the sign-in, public so they can be driven on their own

    /** The token a callback request carries (GET "/cb?token=..."), or an empty text for any other request. */
    static juce::String parseCallbackToken(const juce::String& request);

    /** Blocking: asks the service for a studio link for `token`. Sets status (0 when no answer arrived) and
        returns the answer's "url", or an empty text. */
    static juce::String fetchStudioLink(const juce::String& token, int& status);

    /** The small page the listener answers the browser with. */
    static juce::String answerPage(const juce::String& studioLink, bool signedIn);

    /** The web front-end's studio address for a token. */
    static juce::String studioAddressFor(const juce::String& token);

    /** URL-escaping as a query value: letters, digits and _ - . ~ ( ) stay, every other UTF-8 byte is %XX. */
    static juce::String escapeQueryValue(const juce::String& text);

    //==============================================================================
    // Public fields, read by the owners on the message thread

    /** Called on the message thread, after the call that made the change has returned, whenever `state`, the
        text fields or `maxFileBytes` may have changed, and when an operation re-read the settings file. Not
        called for `uploadProgress`, which moves while `state` is saving. Set it on the message thread. */
    std::function<void()> onChange;

    juce::ApplicationProperties& properties;
    WorkerPool pool{2, "client worker"};

private:
    /** The parts a running job touches. Jobs hold them by shared pointer, so a job that outlives the
        destructor's wait never reaches a destroyed client. The public fields below name them. */
    struct Shared
    {
        std::mutex streamLock;
        MultipartUpload* activeUpload = nullptr;
        std::shared_ptr<juce::StreamingSocket> callbackSocket;
        std::atomic<bool> cancelRequested{false};

        // Every other request in flight, so the destructor can end them at once instead of waiting out
        // their time-outs; `closing` turns away requests that start after that.
        std::mutex requestLock;
        std::vector<HttpRequest*> openRequests;
        bool closing = false;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();

public:
    std::mutex& streamLock = shared->streamLock;                                     // guards the next two only
    MultipartUpload*& activeUpload = shared->activeUpload;                           // the running upload
    std::shared_ptr<juce::StreamingSocket>& callbackSocket = shared->callbackSocket; // sign-in listener
    std::atomic<bool>& cancelRequested = shared->cancelRequested;
    std::atomic<int> state{idle};
    juce::String linkUrl;
    juce::String statusText;
    juce::int64 maxFileBytes = defaultMaxFileBytes;
    juce::String email;
    juce::String name;
    juce::String avatar;
    juce::String linkToken;
    int resultTicket = 0; // the upload whose result linkUrl, linkToken and statusText hold, or will hold
    std::shared_ptr<std::atomic<float>> uploadProgress = std::make_shared<std::atomic<float>>(0.0f);

private:
    friend struct ListenLaterClientTestSeam;

    /** Has `onChange` called once the current call has returned. */
    void changed();

    /** Sets the cancel flag and ends the running upload's stream and the sign-in listener. */
    void cancelTransfer();

    /** One request to the service, bounded and abandonable (HttpRequest), registered with `shared` (when
        given) so the destructor can abandon it. Sets status (0 when no whole answer arrived) and returns the
        answer's body. */
    static juce::String sendRequest(Shared* shared, const juce::String& method, const juce::String& url,
                                    const juce::StringArray& headers, const std::optional<std::string>& body,
                                    int& status);
    static juce::String fetchStudioLink(Shared* shared, const juce::String& token, int& status);

    static juce::String doSignIn(const std::shared_ptr<Shared>& shared,
                                 const std::shared_ptr<juce::StreamingSocket>& socket);
    static juce::String awaitCallbackToken(const std::shared_ptr<Shared>& shared,
                                           const std::shared_ptr<juce::StreamingSocket>& listener,
                                           Subprocess::Detached* browser);
    void finishSignIn(const juce::String& token);

    static Result doUploadFile(const std::shared_ptr<Shared>& shared,
                               const std::shared_ptr<std::atomic<float>>& progress, const juce::File& file,
                               const juce::String& title, int expiryDays, const juce::String& pin,
                               const juce::String& message, bool burn, bool allowDownload, const juce::String& token);
    static juce::String postWithWatchdog(const std::shared_ptr<Shared>& shared,
                                         const std::shared_ptr<std::atomic<float>>& progress, MultipartUpload& upload,
                                         int& status);
    static Result uploadResult(const Shared& shared, int status, const juce::String& body);
    void finishSave(const Result& result);
    void keepResult(const Result& result);

    static constexpr size_t keptResults = 8;
    int lastTicket = 0;
    int runningTicket = 0;                 // the upload in flight, 0 when none
    std::map<int, Result> finishedUploads; // results not yet cleared by their caller, oldest first

    static bool verifyCode(Shared* shared, const juce::String& code);
    void finishCodeSignIn(const juce::String& code, bool accepted);

    /** How long the sign-in waits for the browser's connection. Only tests shorten it. */
    static std::atomic<int> callbackWaitMs;

    /** The whole of one request other than an upload, and an upload's answer once its body is sent. Only
        tests shorten them. */
    static std::atomic<int> requestDeadlineMs;
    static std::atomic<int> uploadAnswerMs;

    // Results posted by the jobs run only while the client lives.
    LifetimeToken lifetime;

    JUCE_DECLARE_NON_COPYABLE(ListenLaterClient)
};

} // namespace quorvel
