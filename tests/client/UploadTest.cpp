#include "helpers/ClientFixture.h"
#include "helpers/ListenLaterClientTestSeam.h"

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using quorvel::ListenLaterClient;
using tavlotest::StandIn;

namespace
{

/** Keeps both threads of the client's pool busy while it exists, so a job added meanwhile waits. */
class PoolHold
{
public:
    explicit PoolHold(ListenLaterClient& client)
    {
        // One blocking job for each of the two threads. The lambda copies the shared pointer, so
        // the gate lives on until both jobs have left wait(), even if the PoolHold is gone by
        // then.
        for (int i = 0; i < 2; ++i)
            client.pool.addJob(
                [gate = gate]
                {
                    ++gate->running;
                    gate->release.wait();
                });

        // Returns once both jobs are running. Before that a thread could still be free and would
        // pick up the test's own job at once.
        while (gate->running.load() < 2)
            juce::Thread::sleep(1);
    }

    // Lets the jobs go without waiting for them; work queued meanwhile starts as the threads
    // become free.
    ~PoolHold() { gate->release.signal(); }

private:
    struct Gate
    {
        std::atomic<int> running{0};
        // Manual reset: the one signal in the destructor releases both jobs, and a job that gets
        // to wait() late passes straight through. An event that resets itself would wake a single
        // thread and leave the other blocked.
        juce::WaitableEvent release{true};
    };
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
};

// Starts the tests with a signed-in client. The token and the three identity values are what later
// checks look for to see what an answer, a sign-out or clearResult() removed and what it left
// alone.
class UploadTest : public tavlotest::ClientFixture
{
protected:
    void SetUp() override
    {
        // The base class goes first, as the lines after it already use the client it provides.
        ClientFixture::SetUp();
        storeToken("account token");
        client->email = "e@x";
        client->name = "n";
        client->avatar = "a";
    }

    /** Names of the fields of a recorded form, in the order they were sent. */
    static juce::StringArray fieldNames(const juce::var& request)
    {
        juce::StringArray names;

        // Without a field list the result is an empty array, so a malformed request fails the
        // comparison instead of crashing the test.
        if (auto* fields = request["fields"].getArray())
            for (auto& f : *fields)
                names.add(f["name"].toString());

        return names;
    }

    static juce::String value(const juce::var& request, const char* fieldName)
    {
        return StandIn::field(request, fieldName)["value"].toString();
    }
};

} // namespace

TEST_F(UploadTest, FormCarriesTheFieldsInOrderWithTheFilesContentType)
{
    // The first seven members are the arguments of uploadFile(), the sent... ones and contentType
    // what the form must hold for them. Form values are compared as text: a flag is "1" when set
    // and empty when not.
    struct Case
    {
        const char* fileName;
        const char* title;
        int expiryDays;
        const char* pin;
        const char* message;
        bool burn;
        bool download;
        const char* sentTitle;
        const char* sentExpiry;
        const char* sentBurn;
        const char* sentDownload;
        const char* contentType;
    };

    // An empty title is replaced by the file name without its last extension, so "a.b.aif" gives
    // "a.b". The content type follows the extension whatever its case: "LOUD.FLAC" is audio/flac,
    // .aif and .aiff are audio/aiff, and the remaining ones here go out as audio/wav. Seven days
    // with burn set are sent as "1".
    const std::vector<Case> cases{
        {"take.wav", "My Mix", 7, "1234", "hi there", false, true, "My Mix", "7", "", "1", "audio/wav"},
        {"LOUD.FLAC", "", 3, "", "", false, false, "LOUD", "3", "", "", "audio/flac"},
        {"a.b.aif", "", 1, "", "", false, false, "a.b", "1", "", "", "audio/aiff"},
        {"song.aiff", "x", 1, "", "", false, false, "x", "1", "", "", "audio/aiff"},
        {"demo.mp3", "", 7, "", "", true, true, "demo", "1", "1", "1", "audio/wav"}, // burn sends expiry 1
        {"clip.m4a", "t", 3, "", "", false, false, "t", "3", "", "", "audio/wav"},
        {"clip.aac", "t", 3, "", "", false, false, "t", "3", "", "", "audio/wav"},
    };

    for (const auto& c : cases)
    {
        // The count of exactly one upload further down depends on forgetting the previous round's
        // requests.
        standIn->reset();
        const auto file = makeFile(c.fileName, 3000);
        {
            // The last upload left the progress at 1; with the pool held, only the start can have moved it.
            const PoolHold hold(*client);
            client->uploadProgress->store(1.0f);
            client->uploadFile(file, c.title, c.expiryDays, c.pin, c.message, c.burn, c.download);
            EXPECT_EQ(client->uploadProgress->load(), 0.0f) << c.fileName;
        }
        // Shows that the upload was accepted. A refused one would leave the client idle, and the
        // wait after this would prove nothing.
        ASSERT_EQ(client->state.load(), ListenLaterClient::saving) << c.fileName;
        ASSERT_TRUE(waitUntilIdle()) << c.fileName;

        const auto uploads = standIn->requestsOn("upload");
        ASSERT_EQ(uploads.size(), 1) << c.fileName;
        const auto& r = uploads[0];

        // The file comes last, after the small fields, and fields without a value are sent empty
        // rather than left out.
        EXPECT_EQ(fieldNames(r), juce::StringArray({"title", "expiry", "pin", "message", "burn", "download", "file"}))
            << c.fileName;
        EXPECT_EQ(value(r, "title"), c.sentTitle) << c.fileName;
        EXPECT_EQ(value(r, "expiry"), c.sentExpiry) << c.fileName;
        EXPECT_EQ(value(r, "pin"), c.pin) << c.fileName;
        EXPECT_EQ(value(r, "message"), c.message) << c.fileName;
        EXPECT_EQ(value(r, "burn"), c.sentBurn) << c.fileName;
        EXPECT_EQ(value(r, "download"), c.sentDownload) << c.fileName;

        const auto filePart = StandIn::field(r, "file");
        EXPECT_EQ(filePart["filename"].toString(), c.fileName);
        EXPECT_EQ(filePart["contentType"].toString(), c.contentType) << c.fileName;
        EXPECT_EQ((int)filePart["size"], 3000);
        EXPECT_EQ(StandIn::header(r, "authorization"), "Bearer account token");
        EXPECT_EQ(r["path"].toString(), "/api/upload");

        EXPECT_TRUE(client->linkUrl.startsWith(StandIn::baseUrl() + "/l/")) << c.fileName;
        EXPECT_TRUE(client->linkUrl.endsWith(client->linkToken));
        EXPECT_TRUE(client->statusText.isEmpty());
        EXPECT_EQ(client->uploadProgress->load(), 1.0f);
    }
}

TEST_F(UploadTest, AnsweredUploadRemovesThePendingKeysOnly)
{
    // Two keys left over from a pending save, and one setting that has nothing to do with it and
    // must survive.
    quorvel::SharedSettings::change(store,
                                    [](juce::PropertiesFile& s)
                                    {
                                        s.setValue("pendingSaveTitle", "old");
                                        s.setValue("pendingSaveAt", 12);
                                        s.setValue("bounceFolder", "/music/tavlo");
                                    });

    client->uploadFile(makeFile("a.wav", 100), "a", 7, "", "", false, false);
    ASSERT_TRUE(waitUntilIdle());

    // Read from the settings file itself, so the check covers what was stored and not just what
    // the client holds in memory.
    const auto values = settingsHome.readFile();
    EXPECT_FALSE(values.containsKey("pendingSaveTitle"));
    EXPECT_FALSE(values.containsKey("pendingSaveAt"));
    EXPECT_EQ(values["bounceFolder"], "/music/tavlo");
    EXPECT_EQ(values["listenLaterToken"], "account token");
}

TEST_F(UploadTest, AnswersMapToTheStatusText)
{
    struct Case
    {
        StandIn::Answer answer;
        const char* statusText;
        bool tokenKept;
        bool answered; // an answer arrived: the pending-save keys are removed
    };

    // An answer counts as a link when it has a url that is not empty; status 200 alone is not
    // enough. Otherwise its "message" is shown, or the general text if it has none. A 401 has its
    // own text, which replaces the server's "expired". It stands last because it removes the token
    // the other rounds upload with.
    const std::vector<Case> cases{
        {StandIn::Answer::withStatus(500, "<html>Internal Server Error</html>"), "couldn't save. try again.", true,
         true},
        {StandIn::Answer::withStatus(200, R"({"token":"x","message":"no url here"})"), "no url here", true, true},
        {StandIn::Answer::withStatus(200, R"({"url":"","token":"x","message":"empty url"})"), "empty url", true, true},
        {StandIn::Answer::withStatus(413, R"({"message":"file too big."})"), "file too big.", true, true},
        {StandIn::Answer::withStatus(400, R"({"error":"x"})"), "couldn't save. try again.", true, true},
        {StandIn::Answer::dropped(), "couldn't save. try again.", true, false},
        {StandIn::Answer::withStatus(401, R"({"message":"expired"})"), "your sign-in expired - sign in again.", false,
         true},
    };

    for (const auto& c : cases)
    {
        // Written again in each round, since an answered upload removes them and the next case
        // needs something to remove or keep.
        quorvel::SharedSettings::change(store,
                                        [](juce::PropertiesFile& s)
                                        {
                                            s.setValue("pendingSaveTitle", "old");
                                            s.setValue("pendingSaveAt", 12);
                                        });
        standIn->answer("upload", c.answer);
        client->uploadFile(makeFile("b.wav", 500), "b", 7, "", "", false, false);
        ASSERT_TRUE(waitUntilIdle());

        EXPECT_EQ(client->statusText, c.statusText);
        EXPECT_TRUE(client->linkUrl.isEmpty());
        EXPECT_TRUE(client->linkToken.isEmpty());
        EXPECT_EQ(tokenKeyInFile(), c.tokenKept) << c.statusText;
        const auto values = settingsHome.readFile();
        // The two must differ: with an answer the key is gone, without one (the dropped
        // connection) it is still there.
        EXPECT_NE(values.containsKey("pendingSaveTitle"), c.answered) << c.statusText;
        EXPECT_NE(values.containsKey("pendingSaveAt"), c.answered) << c.statusText;
    }

    // A 401 removes only the token: the account's identity stays.
    EXPECT_EQ(client->email, "e@x");
    EXPECT_EQ(client->name, "n");
    EXPECT_EQ(client->avatar, "a");
}

TEST_F(UploadTest, RefusalsLeaveTheClientIdle)
{
    client->statusText = "marker";
    // Any state but idle makes uploadFile() return without a trace, so neither the marker text nor
    // the state may change.
    client->state = ListenLaterClient::signingIn;
    client->uploadFile(makeFile("c.wav", 10), "", 7, "", "", false, false);
    EXPECT_EQ(client->statusText, "marker");
    EXPECT_EQ(client->state.load(), ListenLaterClient::signingIn);
    // Back to idle by hand, as the refusals after this would otherwise stop at the busy check.
    client->state = ListenLaterClient::idle;

    client->uploadFile(settingsHome.configHome().getChildFile("missing.wav"), "", 7, "", "", false, false);
    EXPECT_EQ(client->statusText, "Choose a file first.");
    EXPECT_EQ(client->state.load(), ListenLaterClient::idle);

    // A folder exists but is not a file, and gets the same refusal as a missing path.
    client->uploadFile(settingsHome.configHome(), "", 7, "", "", false, false);
    EXPECT_EQ(client->statusText, "Choose a file first.");

    client->signOut();
    client->uploadFile(makeFile("c.wav", 10), "", 7, "", "", false, false);
    EXPECT_EQ(client->statusText, "Sign in to make a listen link.");
    EXPECT_EQ(client->state.load(), ListenLaterClient::idle);

    tavlotest::pumpFor(100);
    EXPECT_TRUE(standIn->requestsOn("upload").isEmpty());
}

TEST_F(UploadTest, UploadAddressCanBeReplacedFromTheEnvironment)
{
    // Holds the whole address and not just a host: the path and the query must arrive as given,
    // with the same form and authorization as usual. The variable is set for this scope.
    tavlotest::ScopedEnvironment url("QUORVEL_UPLOAD_URL", StandIn::baseUrl() + "/api/upload/elsewhere?x=1");
    client->uploadFile(makeFile("d.flac", 700), "d", 3, "9", "m", false, true);
    ASSERT_TRUE(waitUntilIdle());

    const auto uploads = standIn->requestsOn("upload");
    ASSERT_EQ(uploads.size(), 1);
    EXPECT_EQ(uploads[0]["path"].toString(), "/api/upload/elsewhere");
    EXPECT_EQ(uploads[0]["query"].toString(), "x=1");
    EXPECT_EQ(StandIn::header(uploads[0], "authorization"), "Bearer account token");
    EXPECT_EQ(fieldNames(uploads[0]).size(), 7);
    EXPECT_EQ(value(uploads[0], "pin"), "9");
    EXPECT_TRUE(client->linkUrl.isNotEmpty());
}

TEST_F(UploadTest, CancelDuringTheSendStopsTheProgressAndReportsIt)
{
    // A slow reader and a 48 MiB file keep the send going well past the 10 percent awaited before
    // the cancel, so the cancel lands in the middle of the body.
    standIn->answer("upload", StandIn::Answer::slowReading(2 * 1024 * 1024));
    const auto file = makeFile("long.wav", 48 * 1024 * 1024);

    client->uploadFile(file, "long", 7, "", "", false, false);
    ASSERT_TRUE(tavlotest::pumpUntil([this] { return client->uploadProgress->load() > 0.1f; }, 30000));

    // This is a request and does not wait. The flag is set at once, while the state stays at
    // saving until the job has noticed it and ended.
    client->cancelSave();
    EXPECT_TRUE(client->cancelRequested.load());
    EXPECT_EQ(client->state.load(), ListenLaterClient::saving); // until the job has ended

    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(client->statusText, "save cancelled.");
    const float stoppedAt = client->uploadProgress->load();
    EXPECT_LT(stoppedAt, 1.0f);
    tavlotest::pumpFor(300);
    // Equal after another 300 ms: once the client is idle nothing may move the progress any more,
    // so an exact comparison of floats is right here.
    EXPECT_EQ(client->uploadProgress->load(), stoppedAt);
    EXPECT_TRUE(client->linkUrl.isEmpty());

    // No answer arrived: the settings file is left alone.
    EXPECT_EQ(tokenInFile(), "account token");
}

TEST_F(UploadTest, SignOutDuringAnUploadLetsItFinish)
{
    // The delayed answer keeps the save open while signOut() runs.
    standIn->answer("upload", StandIn::Answer::slow(400));
    client->uploadFile(makeFile("e.wav", 100), "e", 7, "", "", false, false);
    client->signOut();

    // Token and identity go at once, without waiting for the upload, and the running save still
    // delivers its link afterwards.
    EXPECT_FALSE(tokenKeyInFile());
    EXPECT_TRUE(client->email.isEmpty());
    EXPECT_EQ(client->state.load(), ListenLaterClient::saving);

    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(client->linkUrl.isNotEmpty());
    EXPECT_TRUE(client->linkToken.isNotEmpty());
}

TEST_F(UploadTest, ClearResultAndCancelOutsideASaveTouchOnlyWhatTheySay)
{
    // The ticket names this save; clearResult() takes it to say whose result is to be cleared.
    const int ticket = client->uploadFile(makeFile("f.wav", 100), "f", 7, "", "", false, false);
    ASSERT_TRUE(waitUntilIdle());
    // A successful save leaves the status empty, so a text is put in by hand to make the clearing
    // visible. The size limit gets an odd value to show that it is not reset.
    client->statusText = "x";
    client->maxFileBytes = 77;

    // With no save running there is nothing to cancel: the flag must stay down and the status must
    // not turn into "save cancelled."
    client->cancelSave();
    EXPECT_FALSE(client->cancelRequested.load());
    EXPECT_EQ(client->statusText, "x");

    client->clearResult(ticket);
    EXPECT_TRUE(client->linkUrl.isEmpty() && client->linkToken.isEmpty() && client->statusText.isEmpty());
    EXPECT_EQ(client->email, "e@x");
    EXPECT_EQ(client->maxFileBytes, 77);
    EXPECT_EQ(client->state.load(), ListenLaterClient::idle);
    EXPECT_EQ(tokenInFile(), "account token");
}

TEST_F(UploadTest, FileNamesAreSentAsTheUserSeesThemInAHeaderThatCarriesThem)
{
    struct Case
    {
        std::string onDisk; // the name's bytes as stored
        const char* sent;   // the file name in the part's header
    };

    // A quote would end the file name early and a line break would end the header line, so these
    // are sent as %22 and %0D%0A, and a tab as %09. Backslashes and valid UTF-8 pass unchanged.
    // The bytes ff and fe each become one U+FFFD, which is ef bf bd in UTF-8.
    const std::vector<Case> cases{
        {"plain take.wav", "plain take.wav"},
        {"say \"hi\".wav", "say %22hi%22.wav"},
        {"two\r\nX-Injected: 1.wav", "two%0D%0AX-Injected: 1.wav"},
        {"back\\slash.wav", "back\\slash.wav"},
        {"tab\there.wav", "tab%09here.wav"},
        {"\xc3\xbcn\xc3\xaf.wav", "\xc3\xbcn\xc3\xaf.wav"},
        {"take\xff\xfe.wav", "take\xef\xbf\xbd\xef\xbf\xbd.wav"}, // not UTF-8: shown and sent as U+FFFD
    };

    const auto folder = settingsHome.configHome().getChildFile("names");

    for (const auto& c : cases)
    {
        standIn->reset();
        // Emptied in each round, so that the listing further down finds exactly the one file just
        // written.
        folder.deleteRecursively();
        folder.createDirectory();
        // The path is built from raw bytes and opened with the system call, because a juce::String
        // holds text and could not carry the name that is not UTF-8.
        const auto path = folder.getFullPathName().toStdString() + "/" + c.onDisk;
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << c.sent;
        ASSERT_EQ(::write(fd, "0123456789", 10), 10);
        ::close(fd);

        // Found the way the bounce watcher finds files: by listing the folder.
        juce::File file;
        for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFiles))
            file = entry.getFile();

        client->uploadFile(file, "t", 7, "", "", false, false);
        ASSERT_TRUE(waitUntilIdle()) << c.sent;
        // For the last name this needs the file to be opened under its stored bytes, although a
        // different name is shown and sent.
        EXPECT_TRUE(client->linkUrl.isNotEmpty()) << c.sent << ": " << client->statusText;

        const auto uploads = standIn->requestsOn("upload");
        ASSERT_EQ(uploads.size(), 1) << c.sent;
        EXPECT_EQ(fieldNames(uploads[0]),
                  juce::StringArray({"title", "expiry", "pin", "message", "burn", "download", "file"}))
            << c.sent;
        const auto filePart = StandIn::field(uploads[0], "file");
        // Compares the complete header value, so an unescaped quote or anything added after the
        // name would show.
        EXPECT_EQ(filePart["disposition"].toString(),
                  "form-data; name=\"file\"; filename=\"" + juce::String::fromUTF8(c.sent) + "\"");
        EXPECT_EQ((int)filePart["size"], 10) << c.sent;
    }

    folder.deleteRecursively();
}

TEST_F(UploadTest, FileThatCannotBeReadIsRefusedWithoutSendingAnything)
{
    const auto empty = settingsHome.configHome().getChildFile("files/empty.wav");
    // create() also makes the "files" folder, which mkfifo would not do for the pipe.
    ASSERT_TRUE(empty.create());
    const auto pipe = settingsHome.configHome().getChildFile("files/pipe.wav");
    // Opening a pipe for reading normally blocks until somebody writes to it, so a job that just
    // opened this one would never let the client go idle.
    ASSERT_EQ(::mkfifo(pipe.getFullPathName().toRawUTF8(), 0644), 0);
    const auto vanishing = makeFile("vanishing.wav", 4000);

    const std::vector<std::pair<juce::File, bool>> cases{{empty, false}, {pipe, false}, {vanishing, true}};

    for (const auto& [file, removedBeforeTheJobRuns] : cases)
    {
        {
            // With the pool held the upload is accepted first and the file is deleted before the
            // job looks at it. A file missing at the time of the call would get "Choose a file
            // first." instead.
            const PoolHold hold(*client);
            client->uploadFile(file, "", 7, "", "", false, false);
            ASSERT_EQ(client->state.load(), ListenLaterClient::saving) << file.getFileName();

            if (removedBeforeTheJobRuns)
                file.deleteFile();
        }

        ASSERT_TRUE(waitUntilIdle()) << file.getFileName();
        // These files pass the check made at the call and fail in the job, which explains the
        // saving state before and the different text now.
        EXPECT_EQ(client->statusText, "couldn't read that file.") << file.getFileName();
        EXPECT_TRUE(client->linkUrl.isEmpty()) << file.getFileName();
    }

    pipe.deleteFile();
    tavlotest::pumpFor(50);
    EXPECT_TRUE(standIn->requestsOn("upload").isEmpty());
}

TEST_F(UploadTest, FileCutShortWhileItIsSentIsNotSentShort)
{
    // Slow reading leaves most of the 8 MiB unsent when the file is cut.
    standIn->answer("upload", StandIn::Answer::slowReading(1024 * 1024));
    const auto file = makeFile("cut.wav", 8 * 1024 * 1024);

    client->uploadFile(file, "cut", 7, "", "", false, false);
    ASSERT_TRUE(tavlotest::pumpUntil([this] { return client->uploadProgress->load() > 0.05f; }, 30000));
    // The wait ends a little after 5 percent, about 0.4 MiB. Cutting the file to 1 MiB then takes
    // away bytes that the upload has still to send.
    ASSERT_EQ(::truncate(file.getFullPathName().toRawUTF8(), 1024 * 1024), 0);

    ASSERT_TRUE(waitUntilIdle(60000));
    EXPECT_EQ(client->statusText, "couldn't save. try again.");
    EXPECT_TRUE(client->linkUrl.isEmpty());

    const auto uploads = standIn->requestsOn("upload");
    ASSERT_EQ(uploads.size(), 1);
    EXPECT_FALSE(uploads[0].hasProperty("answered"));
}

TEST_F(UploadTest, AnAnswerThatTricklesAfterTheBodyFailsOnceItsTimeIsUp)
{
    // Shortens the time allowed for an answer while this object exists, so the test need not sit
    // through the usual one.
    const quorvel::ListenLaterClientTestSeam::ShortUploadAnswerTime answerTime(2000);
    auto trickle = StandIn::Answer::trickling(10, R"({"url":"https://l/slow","token":"slow"})");
    // The answer keeps arriving in small pieces without an end. A limit that started again with
    // each piece would never run out, so the time has to be counted over the whole answer.
    trickle.endless = true;
    standIn->answer("upload", trickle);

    client->uploadFile(makeFile("slow.wav", 2000), "slow", 7, "", "", false, false);
    ASSERT_TRUE(waitUntilIdle(30000));

    EXPECT_EQ(client->statusText, "couldn't save. try again.");
    EXPECT_TRUE(client->linkUrl.isEmpty());
    EXPECT_TRUE(
        tavlotest::pumpUntil([this] { return standIn->requestsOn("upload")[0].hasProperty("aborted"); }, 10000));
}

TEST_F(UploadTest, ACancelOnceTheAnswerHasArrivedKeepsItsLink)
{
    // The answer's status is sent at once and its body slowly, so the cancel lands while the answer arrives.
    const juce::String answer(R"({"url":"https://l/kept","token":"kept-id"})");
    standIn->answer("upload", StandIn::Answer::trickling(20, answer));

    client->uploadFile(makeFile("late.wav", 2000), "late", 7, "", "", false, false);
    // Waits until part of the answer's body is out. The list is checked for being empty first, and
    // the default of 0 covers a request that is recorded but not yet being answered.
    ASSERT_TRUE(tavlotest::pumpUntil(
        [this]
        {
            const auto uploads = standIn->requestsOn("upload");
            return !uploads.isEmpty() && (int)uploads[0].getProperty("bodyBytesSent", 0) > 0;
        },
        30000));
    client->cancelSave();
    ASSERT_TRUE(waitUntilIdle());

    // A cancel during the send ends in "save cancelled.", but here the server has already accepted
    // the file. The answer is read to its end, the link is kept, and the cancel leaves no text
    // behind.
    EXPECT_EQ(client->linkUrl, "https://l/kept");
    EXPECT_EQ(client->linkToken, "kept-id");
    EXPECT_TRUE(client->statusText.isEmpty());
    EXPECT_EQ(client->uploadProgress->load(), 1.0f);
}
