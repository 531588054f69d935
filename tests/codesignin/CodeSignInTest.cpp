#include "helpers/BrowserCatcher.h"
#include "helpers/ClientFixture.h"
#include "helpers/ListenLaterClientTestSeam.h"

#include <vector>

using quorvel::ListenLaterClient;
using tavlotest::StandIn;

namespace
{

class CodeSignInTest : public tavlotest::ClientFixture
{
};

// The delay keeps the first request open long enough for another call to be made while the client
// is busy.
StandIn::Answer slowAnswer(int status, int delayMs)
{
    auto a = StandIn::Answer::withStatus(status, "{}");
    a.delayMs = delayMs;
    return a;
}

} // namespace

TEST_F(CodeSignInTest, AcceptedCodeIsTrimmedAndStored)
{
    // With a link already set, the emptiness check below proves that the call clears it.
    client->linkUrl = "https://earlier";
    client->signInWithCode("  code-123+/=\r\n");
    // Nothing has been pumped yet, so the call itself must have changed the state and cleared both
    // texts.
    EXPECT_EQ(client->state.load(), ListenLaterClient::signingIn);
    EXPECT_TRUE(client->statusText.isEmpty());
    EXPECT_TRUE(client->linkUrl.isEmpty());

    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(client->statusText, "Signed in.");
    // Only the outer spaces and the CR LF are cut off; "+", "/" and "=" inside the code must reach
    // the file and the bearer header unchanged.
    EXPECT_EQ(tokenInFile(), "code-123+/=");

    const auto pings = standIn->requestsOn("ping");
    ASSERT_EQ(pings.size(), 1);
    EXPECT_EQ(pings[0]["method"].toString(), "GET");
    EXPECT_EQ(StandIn::header(pings[0], "authorization"), "Bearer code-123+/=");

    // No identity request follows a code sign-in.
    tavlotest::pumpFor(200);
    EXPECT_EQ(standIn->requestsOn("ping").size(), 1);
    EXPECT_TRUE(client->email.isEmpty());
}

TEST_F(CodeSignInTest, RefusedCodeStoresNothingAndRemovesNothing)
{
    // A token that is already there makes both mistakes visible: a refused code may neither
    // overwrite it nor clear it.
    storeToken("earlier-token");

    // Only a 200 accepts the code: any other answer, a success of another kind too, refuses it.
    for (auto answer :
         {StandIn::Answer::withStatus(401, "{}"), StandIn::Answer::withStatus(500, "{}"),
          StandIn::Answer::withStatus(201, "{}"), StandIn::Answer::withStatus(204), StandIn::Answer::dropped()})
    {
        standIn->answer("ping", answer);
        client->signInWithCode("bad-code");
        ASSERT_TRUE(waitUntilIdle());
        EXPECT_EQ(client->statusText, "That code didn't work. Copy a fresh one from your account.");
        EXPECT_EQ(tokenInFile(), "earlier-token");
    }
}

TEST_F(CodeSignInTest, EmptyCodeAsksForOne)
{
    // All three are empty once trimmed. The call settles them on the spot, so the client must be
    // idle without any pumping.
    for (const char* code : {"", "   ", "\n\t"})
    {
        client->signInWithCode(code);
        EXPECT_EQ(client->statusText, "Paste the code from your account first.");
        EXPECT_EQ(client->state.load(), ListenLaterClient::idle);
    }

    tavlotest::pumpFor(100);
    EXPECT_TRUE(standIn->requests().isEmpty());
    EXPECT_FALSE(tokenKeyInFile());
}

TEST_F(CodeSignInTest, BusyClientIgnoresTheCode)
{
    standIn->answer("ping", slowAnswer(200, 400));
    client->signInWithCode("first");
    // Any status text written by the second call, even an empty one, would replace this marker.
    client->statusText = "marker";
    client->signInWithCode("second");
    EXPECT_EQ(client->statusText, "marker");

    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(tokenInFile(), "first");
    EXPECT_EQ(standIn->requestsOn("ping").size(), 1);
}

TEST_F(CodeSignInTest, CodeIsIgnoredWhileABrowserSignInWaits)
{
    tavlotest::BrowserCatcher browser;

    client->signIn();
    ASSERT_TRUE(browser.waitForOpened(1));
    ASSERT_EQ(client->state.load(), ListenLaterClient::signingIn);
    client->signInWithCode("pasted");
    EXPECT_TRUE(client->statusText.isEmpty());

    // The browser sign-in ends with its own callback; the pasted code was never checked nor stored.
    juce::StreamingSocket browserSide;
    // The test plays the browser here and sends the callback to the client's own listener on this
    // machine.
    ASSERT_TRUE(browserSide.connect("127.0.0.1", ListenLaterClient::firstCallbackPort, 5000));
    const juce::String callback("GET /cb?token=browser HTTP/1.1\r\n\r\n");
    // length() counts characters, not bytes; the two agree because the request is plain ASCII.
    browserSide.write(callback.toRawUTF8(), callback.length());

    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(client->statusText, "Signed in.");
    EXPECT_EQ(tokenInFile(), "browser");
    tavlotest::pumpFor(200);
    // The browser sign-in may send pings of its own, so the token they carry is checked, not their
    // number.
    for (const auto& ping : standIn->requestsOn("ping"))
        EXPECT_NE(StandIn::header(ping, "authorization"), "Bearer pasted");
}

TEST_F(CodeSignInTest, CodeWithALineBreakInsideIsRefusedWithoutAsking)
{
    // Trimming cannot remove a break in the middle. Sent as it is, it would end the Authorization
    // line and make "X-Other: 1" a header of its own.
    client->signInWithCode("abc\r\nX-Other: 1");
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(client->statusText, "That code didn't work. Copy a fresh one from your account.");
    EXPECT_TRUE(standIn->requestsOn("ping").isEmpty());
    EXPECT_FALSE(tokenKeyInFile());
}

TEST_F(CodeSignInTest, OnlyAWhole200FromTheServiceItselfAcceptsTheCode)
{
    // Stays in force for the whole test, so that an answer that never finishes is given up well
    // within the 30000 ms allowed for each case below.
    const quorvel::ListenLaterClientTestSeam::ShortRequestDeadline deadline(3000);
    auto tricklingForever = StandIn::Answer::trickling(200, R"({"email":"slow@x"})");
    // The status already says 200 while the body never completes, so a client that judged by the
    // status alone would accept the code.
    tricklingForever.endless = true;

    struct Case
    {
        const char* name;
        StandIn::Answer answer;
    };
    // A redirect's target would answer 200: the stand-in's studio page, under another host name, answers 200 to
    // anyone (a client that follows does not send the code to another host either).
    const std::vector<Case> cases{
        {"200 that trickles for ever", tricklingForever},
        {"200 with an endless body", StandIn::Answer::endlessBody()},
        {"redirect to another host",
         StandIn::Answer::redirect(302, "http://localhost:" + juce::String(StandIn::port()) + "/studio")},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The request counts below are per case, so nothing recorded in the previous round may
        // remain.
        standIn->reset();
        standIn->answer("ping", c.answer);
        client->signInWithCode("code");
        ASSERT_TRUE(waitUntilIdle(30000));
        EXPECT_EQ(client->statusText, "That code didn't work. Copy a fresh one from your account.");
        EXPECT_FALSE(tokenKeyInFile());
        EXPECT_EQ(standIn->requestsOn("ping").size(), 1);
        // A redirect that was followed would show up here as a request for the studio page.
        EXPECT_TRUE(standIn->requestsOn("studio").isEmpty());
    }
}
