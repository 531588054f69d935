#pragma once

#include "SharedSettings.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace quorvel
{

struct ListenLaterClientTestSeam;

/** The account and listen-link client that both programs compile.

    Every network operation runs as a job on the client's two-thread pool, copies what it needs (the token by
    value) and posts its outcome back to the message thread through a weak reference, so a result for a
    destroyed client is dropped. Only the message thread starts operations and writes `state`, the text fields
    and `maxFileBytes`; users poll the public fields from their timers. There are no callbacks.

    Each operation has its own source file, and each program links the ones it uses: uploads, link edits, studio
    links, cancelSave and clearResult only the uploader; the code sign-in only the receiver.
*/
class ListenLaterClient
{
public:
    /** The outcome of an upload, passed from the job to the message thread. */
    struct Result
    {
        bool ok = false;
        int status = 0;       // HTTP status of the answer; 0 when none arrived or cancelled before it
        juce::String url;     // the listen link, when ok
        juce::String token;   // the link's id, when ok
        juce::String message; // the failure text, when not ok and the status is not 401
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

    /** Cancels a running upload, closes the sign-in listener, waits up to 15000 ms for the jobs and drops
        every result still on its way. */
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

    /** Starts an upload of `file` with its link settings, or refuses (busy: silently; no token or no file:
        with a status text). Watch `state`, `linkUrl`, `linkToken`, `statusText` and `uploadProgress`. */
    void uploadFile(const juce::File& file, const juce::String& title, int expiryDays, const juce::String& pin,
                    const juce::String& message, bool burn, bool allowDownload);

    /** While saving: sets cancelRequested and cancels the running upload's stream. The panel's inline cancel
        of a running upload calls this too. */
    void cancelSave();

    /** Empties linkUrl, linkToken and statusText. */
    void clearResult();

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

    juce::ApplicationProperties& properties;
    juce::ThreadPool pool{2};

private:
    /** The parts a running job touches. Jobs hold them by shared pointer, so a job that outlives the
        destructor's wait never reaches a destroyed client. The public fields below name them. */
    struct Shared
    {
        std::mutex streamLock;
        juce::WebInputStream* activeStream = nullptr;
        std::shared_ptr<juce::StreamingSocket> callbackSocket;
        std::atomic<bool> cancelRequested{false};

        // Every other request in flight, so the destructor can end them at once instead of waiting out
        // their time-outs; `closing` turns away requests that start after that.
        std::mutex requestLock;
        std::vector<juce::WebInputStream*> openRequests;
        bool closing = false;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();

public:
    std::mutex& streamLock = shared->streamLock;                                     // guards the next two only
    juce::WebInputStream*& activeStream = shared->activeStream;                      // the running upload's stream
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
    std::shared_ptr<std::atomic<float>> uploadProgress = std::make_shared<std::atomic<float>>(0.0f);

private:
    friend struct ListenLaterClientTestSeam;

    /** Sets the cancel flag and ends the running upload's stream and the sign-in listener. */
    void cancelTransfer();

    static juce::String sendRequest(Shared* shared, const juce::URL& url, bool post, const juce::String& verb,
                                    const juce::String& headers, int& status);
    static juce::String fetchStudioLink(Shared* shared, const juce::String& token, int& status);

    static juce::String doSignIn(const std::shared_ptr<Shared>& shared,
                                 const std::shared_ptr<juce::StreamingSocket>& socket);
    static juce::String awaitCallbackToken(const std::shared_ptr<Shared>& shared,
                                           const std::shared_ptr<juce::StreamingSocket>& listener);
    void finishSignIn(const juce::String& token);

    static Result doUploadFile(const std::shared_ptr<Shared>& shared,
                               const std::shared_ptr<std::atomic<float>>& progress, const juce::File& file,
                               const juce::String& title, int expiryDays, const juce::String& pin,
                               const juce::String& message, bool burn, bool allowDownload, const juce::String& token);
    static juce::String postWithWatchdog(const std::shared_ptr<Shared>& shared,
                                         const std::shared_ptr<std::atomic<float>>& progress, const juce::URL& request,
                                         const juce::String& token, int& status);
    static Result uploadResult(const Shared& shared, int status, const juce::String& body);
    void finishSave(const Result& result);

    static bool verifyCode(Shared* shared, const juce::String& code);
    void finishCodeSignIn(const juce::String& code, bool accepted);

    /** How long the sign-in waits for the browser's connection. Only tests shorten it. */
    static std::atomic<int> callbackWaitMs;

    JUCE_DECLARE_NON_COPYABLE(ListenLaterClient)
    JUCE_DECLARE_WEAK_REFERENCEABLE(ListenLaterClient)
};

} // namespace quorvel
