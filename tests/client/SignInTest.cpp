#include "helpers/BrowserCatcher.h"
#include "helpers/ChildProcessEnd.h"
#include "helpers/ClientFixture.h"
#include "helpers/ListenLaterClientTestSeam.h"

#include <csignal>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using quorvel::ListenLaterClient;
using tavlotest::BrowserCatcher;
using tavlotest::StandIn;

namespace
{

/** Sends `request` to the sign-in listener as the browser would and returns the whole raw answer. */
juce::String sendToListener(int port, const juce::String& request)
{
    juce::StreamingSocket socket;

    if (!socket.connect("127.0.0.1", port, 5000))
        return {};

    socket.write(request.toRawUTF8(), (int)request.getNumBytesAsUTF8());
    juce::MemoryOutputStream answer;
    char buffer[4096];

    while (socket.waitUntilReady(true, 20000) == 1)
    {
        const int n = socket.read(buffer, sizeof(buffer), false);

        if (n <= 0)
            break;

        answer.write(buffer, (size_t)n);
    }

    return answer.toUTF8();
}

int callbackPortIn(const juce::String& openedAddress)
{
    const auto cb = juce::URL::removeEscapeChars(openedAddress.fromFirstOccurrenceOf("cb=", false, false));
    return cb.fromFirstOccurrenceOf("127.0.0.1:", false, false).upToFirstOccurrenceOf("/", false, false).getIntValue();
}

juce::String bodyOf(const juce::String& answer)
{
    return answer.fromFirstOccurrenceOf("\r\n\r\n", false, false);
}

class SignInTest : public tavlotest::ClientFixture
{
protected:
    /** Starts a sign-in and returns the callback port of the sign-in page it opened (0 when none opened). */
    int startSignIn()
    {
        client->signIn();
        EXPECT_EQ(client->state.load(), ListenLaterClient::signingIn);

        if (!browser.waitForOpened(1))
            return 0;

        return callbackPortIn(browser.opened()[0]);
    }

    BrowserCatcher browser;
};

} // namespace

TEST(CallbackRequest, TokenIsTakenOnlyFromAGetOfTheCallbackPath)
{
    struct Case
    {
        const char* request;
        const char* token;
    };

    const std::vector<Case> cases{
        {"GET /cb?token=abc HTTP/1.1\r\nHost: x\r\n\r\n", "abc"},
        {"GET /cb?token=a%2Bb HTTP/1.1\r\n\r\n", "a+b"},       // escaped plus stays a plus
        {"GET /cb?token=a+b HTTP/1.1\r\n\r\n", "a b"},         // a bare plus is a space
        {"GET /cb?token=abc&state=1 HTTP/1.1\r\n\r\n", "abc"}, // only the token's own value
        {"GET /cb?x=1&token=%C3%A9t%C3%A9 HTTP/1.1\r\n\r\n", "\xc3\xa9t\xc3\xa9"},
        {"GET /cb?mytoken=abc HTTP/1.1\r\n\r\n", ""},
        {"GET /cb HTTP/1.1\r\n\r\n", ""},
        {"GET /cbx?token=abc HTTP/1.1\r\n\r\n", ""},
        {"GET /favicon.ico HTTP/1.1\r\n\r\n", ""},
        {"POST /cb?token=abc HTTP/1.1\r\n\r\n", ""},
        {"GET /cb?token=abc%0D%0AX-Evil:%201 HTTP/1.1\r\n\r\n", ""}, // would add a header line
        {"", ""},
        {"garbage", ""},
    };

    for (const auto& c : cases)
        EXPECT_EQ(ListenLaterClient::parseCallbackToken(c.request), juce::String::fromUTF8(c.token))
            << "request: " << c.request;
}

TEST(AnswerPage, StudioLinkIsEscapedForItsAttributeAndOtherwiseUnchanged)
{
    const auto hostile = juce::String("https://studio.example/x?a=1&b='><script>alert(1)</script>\"");
    const auto page = ListenLaterClient::answerPage(hostile, true);

    EXPECT_FALSE(page.contains("<script>alert"));
    EXPECT_TRUE(page.contains(
        "href='https://studio.example/x?a=1&amp;b=&#39;&gt;&lt;script&gt;alert(1)&lt;/script&gt;&quot;'"));
    EXPECT_TRUE(page.contains(juce::String::fromUTF8("Taking you to your studio\xe2\x80\xa6")));

    const auto failure = ListenLaterClient::answerPage({}, false);
    EXPECT_TRUE(failure.contains("Sign-in didn't complete"));
    EXPECT_FALSE(failure.contains("href"));
}

TEST(QueryEscaping, OnlyUnreservedCharactersStay)
{
    EXPECT_EQ(ListenLaterClient::escapeQueryValue("aZ09_-.~()"), "aZ09_-.~()");
    EXPECT_EQ(ListenLaterClient::escapeQueryValue("http://127.0.0.1:49710/cb"), "http%3A%2F%2F127.0.0.1%3A49710%2Fcb");
    EXPECT_EQ(ListenLaterClient::escapeQueryValue("a+b c/=%"), "a%2Bb%20c%2F%3D%25");
    EXPECT_EQ(ListenLaterClient::escapeQueryValue(juce::String::fromUTF8("\xc3\xa9")), "%C3%A9");
}

TEST_F(SignInTest, CallbackStoresTheTokenAnswersTheSuccessPageAndReadsTheIdentity)
{
    const int port = startSignIn();
    ASSERT_EQ(port, ListenLaterClient::firstCallbackPort);
    EXPECT_EQ(browser.opened()[0], StandIn::baseUrl() + "/apps/quorvel/auth?cb=http%3A%2F%2F127.0.0.1%3A49710%2Fcb");

    const auto answer = sendToListener(port, "GET /cb?token=tok%2Bone&x=2 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(answer.contains("Content-Type: text/html; charset=utf-8\r\n"));
    EXPECT_TRUE(answer.contains("Connection: close\r\n"));

    // The length counts bytes: the ellipsis is three of them.
    const auto body = bodyOf(answer);
    const auto declared = answer.fromFirstOccurrenceOf("Content-Length: ", false, false).getIntValue();
    EXPECT_EQ(declared, (int)body.getNumBytesAsUTF8());
    EXPECT_EQ(declared, body.length() + 2);
    EXPECT_TRUE(body.contains("You're signed in"));

    // The page links to the studio link the service gave for the new token.
    const auto studioRequests = standIn->requestsOn("studio-link");
    ASSERT_EQ(studioRequests.size(), 1);
    EXPECT_EQ(StandIn::header(studioRequests[0], "authorization"), "Bearer tok+one");
    EXPECT_TRUE(body.contains("href='" + StandIn::baseUrl() + "/studio#t=st-"));

    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(client->statusText, "Signed in.");
    EXPECT_EQ(tokenInFile(), "tok+one");

    ASSERT_TRUE(tavlotest::pumpUntil([this] { return client->email.isNotEmpty(); }));
    EXPECT_EQ(client->email, "producer@example.test");

    // The browser was started without the program's sockets (the listener is not kept bound in it), and apart
    // from the program's process group, out of the signals meant for the program.
    EXPECT_EQ(browser.socketsInherited(), 0);
    ASSERT_EQ(browser.processGroups().size(), 1u);
    EXPECT_NE(browser.processGroups()[0], ::getpgrp());
    EXPECT_EQ(StandIn::header(standIn->requestsOn("ping")[0], "authorization"), "Bearer tok+one");
}

TEST_F(SignInTest, PageFallsBackToTheStudioAddressWhenTheStudioLinkFails)
{
    standIn->answer("studio-link", StandIn::Answer::withStatus(500, "oops"));
    const int port = startSignIn();
    ASSERT_GT(port, 0);

    const auto body = bodyOf(sendToListener(port, "GET /cb?token=a%2Fb HTTP/1.1\r\n\r\n"));
    EXPECT_TRUE(body.contains("href='" + StandIn::baseUrl() + "/studio#t=a%2Fb'"));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(tokenInFile(), "a/b");
}

TEST_F(SignInTest, ConnectionsThatAreNotTheCallbackGetTheFailurePageAndTheSignInGoesOn)
{
    const int port = startSignIn();
    ASSERT_GT(port, 0);

    // A browser's spare connection that never sends anything stays open throughout.
    juce::StreamingSocket silent;
    ASSERT_TRUE(silent.connect("127.0.0.1", port, 5000));

    const std::vector<juce::String> requests{
        "GET /favicon.ico HTTP/1.1\r\n\r\n", "POST /cb?token=abc HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
        "GET /cb?state=1 HTTP/1.1\r\n\r\n",
        juce::String::repeatedString("x", 4095), // the read limit reached without a request line
    };

    for (const auto& request : requests)
    {
        const auto answer = sendToListener(port, request);
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK")) << request;
        EXPECT_TRUE(bodyOf(answer).contains("Sign-in didn't complete")) << request;
        tavlotest::pumpFor(20);
        EXPECT_EQ(client->state.load(), ListenLaterClient::signingIn) << request;
    }

    EXPECT_TRUE(standIn->requestsOn("studio-link").isEmpty());
    EXPECT_FALSE(tokenKeyInFile());

    EXPECT_TRUE(bodyOf(sendToListener(port, "GET /cb?token=late HTTP/1.1\r\n\r\n")).contains("You're signed in"));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(client->statusText, "Signed in.");
    EXPECT_EQ(tokenInFile(), "late");

    // The ended sign-in keeps no connection open.
    ASSERT_EQ(silent.waitUntilReady(true, 20000), 1);
    char buffer[64] = {};
    EXPECT_EQ(silent.read(buffer, sizeof(buffer), false), 0);
}

TEST_F(SignInTest, TakenPortsAreSkipped)
{
    juce::StreamingSocket first, second;
    ASSERT_TRUE(first.createListener(49710, "127.0.0.1"));
    ASSERT_TRUE(second.createListener(49711, "127.0.0.1"));

    // The first port after them that is free now: one an earlier test's connection still holds is skipped too.
    int firstFree = 49712;
    for (juce::StreamingSocket probe; !probe.createListener(firstFree, "127.0.0.1"); probe.close())
        ++firstFree;

    const int port = startSignIn();
    EXPECT_EQ(port, firstFree);
    EXPECT_TRUE(browser.opened()[0].endsWith("cb=http%3A%2F%2F127.0.0.1%3A" + juce::String(firstFree) + "%2Fcb"));

    sendToListener(port, "GET /cb?token=t3 HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(tokenInFile(), "t3");
}

TEST_F(SignInTest, ListenerIsKeptFromChildrenAndAPeerThatResetsIsLeftBehind)
{
    // The answer to a reset connection would raise SIGPIPE, which ends a process that leaves it at its default.
    struct sigaction pipeAction
    {
    };
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &pipeAction), 0);
    ASSERT_EQ(pipeAction.sa_handler, SIG_DFL);

    const int port = startSignIn();
    ASSERT_EQ(port, ListenLaterClient::firstCallbackPort);

    // A program started while the sign-in waits (plain fork and exec) holds no descriptor of the listener.
    const juce::String inheritedListeners =
        "inode=$(awk '$2 ~ /:C22E$/ && $4 == \"0A\" {print $10}' /proc/net/tcp); "
        "for fd in /proc/$$/fd/*; do readlink \"$fd\"; done | grep -c \"^socket:\\[$inode\\]\" || true";
    juce::ChildProcess child;
    ASSERT_TRUE(child.start({"/bin/sh", "-c", inheritedListeners}));
    EXPECT_EQ(child.readAllProcessOutput().trim(), "0");
    tavlotest::reapAfterOutput(child);

    // A peer connects and resets the connection before it sends anything.
    juce::StreamingSocket peer;
    ASSERT_TRUE(peer.connect("127.0.0.1", port, 5000));
    const linger resetOnClose{1, 0};
    ::setsockopt(peer.getRawSocketHandle(), SOL_SOCKET, SO_LINGER, &resetOnClose, sizeof(resetOnClose));
    peer.close();

    sendToListener(port, "GET /cb?token=after HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(client->statusText, "Signed in.");
    EXPECT_EQ(tokenInFile(), "after");
}

TEST_F(SignInTest, NoFreePortEndsWithoutOpeningTheBrowser)
{
    std::vector<std::unique_ptr<juce::StreamingSocket>> taken;

    for (int port = ListenLaterClient::firstCallbackPort; port <= ListenLaterClient::lastCallbackPort; ++port)
    {
        // A port another program already holds counts as taken too.
        taken.push_back(std::make_unique<juce::StreamingSocket>());
        taken.back()->createListener(port, "127.0.0.1");
    }

    client->signIn();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(client->statusText, "Sign-in didn't finish. Try again.");
    tavlotest::pumpFor(300);
    EXPECT_TRUE(browser.opened().isEmpty());
}

TEST_F(SignInTest, BrowserThatNeverCallsBackTimesOut)
{
    quorvel::ListenLaterClientTestSeam::ShortCallbackWait shortWait(300);
    client->statusText = "earlier";
    client->linkUrl = "https://earlier";

    client->signIn();
    EXPECT_TRUE(client->statusText.isEmpty());
    EXPECT_TRUE(client->linkUrl.isEmpty());
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(client->statusText, "Sign-in didn't finish. Try again.");
    EXPECT_FALSE(tokenKeyInFile());
}

TEST_F(SignInTest, BusyClientIgnoresSignIn)
{
    const int port = startSignIn();
    ASSERT_GT(port, 0);

    client->statusText = "marker";
    client->signIn();
    EXPECT_EQ(client->statusText, "marker");
    EXPECT_EQ(client->state.load(), ListenLaterClient::signingIn);

    sendToListener(port, "GET /cb?token=t HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(browser.opened().size(), 1);

    client->state = ListenLaterClient::saving;
    client->signIn();
    EXPECT_EQ(client->state.load(), ListenLaterClient::saving);
    client->state = ListenLaterClient::idle;
    tavlotest::pumpFor(200);
    EXPECT_EQ(browser.opened().size(), 1);
}

TEST_F(SignInTest, DestroyingTheClientEndsAWaitingSignIn)
{
    client->signIn();
    ASSERT_TRUE(browser.waitForOpened(1));
    client.reset();

    // The listener is closed: the port can be bound again at once.
    juce::StreamingSocket again;
    EXPECT_TRUE(again.createListener(ListenLaterClient::firstCallbackPort, "127.0.0.1"));
}

TEST_F(SignInTest, HeadlessChromiumFollowsTheSignInPageToTheCallback)
{
    BrowserCatcher chromium(BrowserCatcher::Mode::headlessChromium);
    standIn->setAuthToken("chromium token+/=");

    // Chromium starting on a loaded machine takes as long as it takes; the sign-in's own limit bounds the wait.
    client->signIn();

    // Before the browser arrives, a connection that sends nothing, as a browser's speculative one does.
    juce::StreamingSocket silent;
    ASSERT_TRUE(tavlotest::pumpUntil(
        [&silent] { return silent.connect("127.0.0.1", ListenLaterClient::firstCallbackPort, 1000); }, 20000));
    ASSERT_TRUE(tavlotest::pumpUntil([this] { return client->state.load() == ListenLaterClient::idle; },
                                     quorvel::ListenLaterClientTestSeam::callbackWaitMs() + 10000));
    EXPECT_EQ(client->statusText, "Signed in.");
    EXPECT_EQ(tokenInFile(), "chromium token+/=");

    // The browser went through the service's sign-in page and then on to the studio, as the answer page says.
    EXPECT_EQ(standIn->requestsOn("auth").size(), 1);
    EXPECT_TRUE(tavlotest::pumpUntil([this] { return standIn->requestsOn("studio").size() == 1; },
                                     quorvel::ListenLaterClientTestSeam::callbackWaitMs()));
}

// When no browser can be started, the sign-in ends at once with the client's text instead of waiting out its
// 180 s: the opener refusing (Chromium run as root without --no-sandbox ends with status 4), or no opener at all.
TEST_F(SignInTest, SignInEndsAtOnceWhenTheBrowserCannotStart)
{
    struct Case
    {
        const char* what;
        BrowserCatcher::Mode mode;
        bool openerOnPath;
    };
    const Case cases[] = {
        {"the browser refuses to start", BrowserCatcher::Mode::refusing, true},
        {"no opener is installed", BrowserCatcher::Mode::record, false},
    };

    for (const auto& c : cases)
    {
        BrowserCatcher refusing(c.mode);
        const auto emptyFolder = juce::File::createTempFile("no-opener");
        emptyFolder.createDirectory();
        std::unique_ptr<tavlotest::ScopedEnvironment> path;
        if (!c.openerOnPath)
            path = std::make_unique<tavlotest::ScopedEnvironment>("PATH", emptyFolder.getFullPathName());

        client->signIn();
        ASSERT_EQ(client->state.load(), ListenLaterClient::signingIn) << c.what;
        if (c.openerOnPath)
        {
            EXPECT_TRUE(refusing.waitForOpened(1)) << c.what;
        }
        EXPECT_TRUE(waitUntilIdle(20000)) << c.what << ": still signing in";
        EXPECT_EQ(client->statusText, "Sign-in didn't finish. Try again.") << c.what;
        EXPECT_FALSE(tokenKeyInFile()) << c.what;
        path.reset();
        emptyFolder.deleteRecursively();
    }
}
