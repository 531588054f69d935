/*
 * Checks how the client turns answers on the "ping" route into its identity texts, its upload size
 * limit and its signed-in state. A test sets the token and the answer, calls refreshIdentity and
 * then settles before it reads the client's members, because the request runs on the client's pool
 * and its result is applied through the message loop. The last test takes clients that started
 * signed in, removes their token in different ways, and checks that the old token is not used
 * again.
 */
#include "helpers/ClientFixture.h"

#include <functional>
#include <vector>

using quorvel::ListenLaterClient;
using tavlotest::StandIn;

namespace
{

class IdentityTest : public tavlotest::ClientFixture
{
protected:
    /** Asks for the identity and waits until the stand-in answered and the answer was applied. */
    void refreshAndSettle()
    {
        client->refreshIdentity();
        // A failed ASSERT returns from this helper only; the calling test carries on with its own
        // checks.
        ASSERT_TRUE(settleJobs());
    }
};

} // namespace

// A limit that is absent, zero, negative or not inside an object leaves the current one alone. A
// fraction is cut off, so 1048576.9 gives 1048576, and the 0 that follows keeps that value; a
// number written as text, "2097152", counts as well.
TEST_F(IdentityTest, SizeLimitChangesOnlyForAPositiveMaxFileBytes)
{
    storeToken("tok");

    struct Case
    {
        const char* identity;
        // 64 bits wide because the last case, 5368709120 (5 x 2^30), is beyond what 32 bits hold.
        juce::int64 expectedLimit;
    };

    // Each case starts from the limit the previous one left.
    const std::vector<Case> cases{
        {R"({"email":"a@x","name":"A","avatar":"https://x/a.png"})", ListenLaterClient::defaultMaxFileBytes},
        {R"({"email":"a@x","caps":{"maxFileBytes":0}})", ListenLaterClient::defaultMaxFileBytes},
        {R"({"email":"a@x","caps":{"maxFileBytes":-5}})", ListenLaterClient::defaultMaxFileBytes},
        {R"({"email":"a@x","caps":"big"})", ListenLaterClient::defaultMaxFileBytes},
        {R"({"email":"a@x","caps":{"maxFileBytes":1048576.9}})", 1048576},
        {R"({"email":"a@x","caps":{"maxFileBytes":0}})", 1048576},
        {R"({"email":"a@x","caps":{"maxFileBytes":"2097152"}})", 2097152},
        {R"({"email":"a@x","caps":{"maxFileBytes":5368709120}})", 5368709120LL},
    };

    for (const auto& c : cases)
    {
        standIn->setIdentity(juce::JSON::parse(c.identity));
        refreshAndSettle();
        EXPECT_EQ(client->maxFileBytes, c.expectedLimit) << c.identity;
        // An unusable limit does not spoil the rest of the answer: the email is taken all the
        // same.
        EXPECT_EQ(client->email, "a@x") << c.identity;
    }
}

// The token holds a space and has to reach the header unescaped; the unknown field "other" does no
// harm.
TEST_F(IdentityTest, FieldsComeFromTheAnswerWithTheStoredToken)
{
    storeToken("tok two");
    standIn->setIdentity(juce::JSON::parse(R"({"email":"e@x","name":"Nia","avatar":"https://x/n.png","other":1})"));
    refreshAndSettle();

    EXPECT_EQ(client->email, "e@x");
    EXPECT_EQ(client->name, "Nia");
    EXPECT_EQ(client->avatar, "https://x/n.png");
    EXPECT_EQ(StandIn::header(standIn->requestsOn("ping")[0], "authorization"), "Bearer tok two");
}

TEST_F(IdentityTest, TokenWrittenByTheOtherProgramIsSeen)
{
    // The file changes under the loaded copy, as when the receiver signs in: the identity re-reads it.
    settingsHome.writeFile(
        []
        {
            // Written straight to the file, past the client's own store, so only a fresh read can
            // find this token.
            juce::StringPairArray v;
            v.set("listenLaterToken", "from-other");
            return v;
        }());
    refreshAndSettle();
    EXPECT_EQ(StandIn::header(standIn->requestsOn("ping")[0], "authorization"), "Bearer from-other");
}

TEST_F(IdentityTest, AnswersOtherThan200And401ChangeNothingAndNonJsonEmptiesTheTexts)
{
    storeToken("tok");
    refreshAndSettle();
    // A known identity has to be in place first, or "unchanged" could not be told from "never
    // set".
    ASSERT_EQ(client->email, "producer@example.test");

    // The body is valid JSON with another email, so the check shows that the status decides, not
    // whether the body can be read.
    standIn->answer("ping", StandIn::Answer::withStatus(500, "{\"email\":\"other\"}"));
    refreshAndSettle();
    EXPECT_EQ(client->email, "producer@example.test");

    standIn->answer("ping", StandIn::Answer::dropped());
    refreshAndSettle();
    EXPECT_EQ(client->email, "producer@example.test");

    // A value that no answer here supplies, so that finding it later proves the limit was not
    // touched.
    client->maxFileBytes = 1234;
    // Unlike the 500 and the dropped connection, a 200 counts as an answer even when its body is
    // no JSON: email and name become empty, while the limit and the stored token stay.
    standIn->answer("ping", StandIn::Answer::withStatus(200, "<html>not json</html>"));
    refreshAndSettle();
    EXPECT_TRUE(client->email.isEmpty());
    EXPECT_TRUE(client->name.isEmpty());
    EXPECT_EQ(client->maxFileBytes, 1234);
    EXPECT_EQ(tokenInFile(), "tok");
}

TEST_F(IdentityTest, Answer401SignsOutFully)
{
    storeToken("expired");
    // Every member is given a value beforehand, since a check for empty would pass on a fresh
    // client without any sign-out.
    client->linkUrl = "https://l";
    client->linkToken = "id";
    client->statusText = "something";
    client->email = "e";
    client->name = "n";
    client->avatar = "a";
    client->maxFileBytes = 999;

    standIn->answer("ping", StandIn::Answer::withStatus(401, "{}"));
    refreshAndSettle();

    // The key itself has to be gone, not merely hold an empty text.
    EXPECT_FALSE(tokenKeyInFile());
    for (auto* text :
         {&client->linkUrl, &client->linkToken, &client->statusText, &client->email, &client->name, &client->avatar})
        EXPECT_TRUE(text->isEmpty());
    // The size limit is not part of what a sign-out clears.
    EXPECT_EQ(client->maxFileBytes, 999);
    EXPECT_EQ(client->state.load(), ListenLaterClient::idle);
}

TEST_F(IdentityTest, SignedOutClearsTheIdentityWithoutAsking)
{
    // No token is stored in this test, so refreshIdentity has nothing to ask with and drops the
    // old texts instead.
    client->email = "e";
    client->name = "n";
    client->avatar = "a";
    client->refreshIdentity();
    tavlotest::pumpFor(200);

    EXPECT_TRUE(client->email.isEmpty() && client->name.isEmpty() && client->avatar.isEmpty());
    EXPECT_TRUE(standIn->requestsOn("ping").isEmpty());
}

TEST_F(IdentityTest, SignOutTakesEffectInAProgramThatStartedSignedIn)
{
    // The client's store is opened on a file that already holds the token, as when a program starts signed in.
    struct Case
    {
        const char* name;
        // Acts on the client made for the case. In the last case the client is not told at all:
        // the file changes while its store still has the token loaded.
        std::function<void(ListenLaterClient&)> loseToken;
    };

    const auto file = makeFile("take.wav", 100);
    const std::vector<Case> cases{
        {"sign-out", [](ListenLaterClient& c) { c.signOut(); }},
        {"401 on the identity",
         [](ListenLaterClient& c)
         {
             standIn->answer("ping", StandIn::Answer::withStatus(401, "{}"));
             c.refreshIdentity();
             tavlotest::pumpUntil([&c] { return !c.properties.getUserSettings()->containsKey("listenLaterToken"); });
         }},
        {"401 on an upload",
         [&file](ListenLaterClient& c)
         {
             standIn->answer("upload", StandIn::Answer::withStatus(401, "{}"));
             c.uploadFile(file, "t", 7, "", "", false, false);
             tavlotest::pumpUntil([&c] { return c.state.load() == ListenLaterClient::idle; });
         }},
        {"token removed by the other program", [this](ListenLaterClient&) { settingsHome.writeFile({}); }},
    };

    for (const auto& c : cases)
    {
        // Also drops the 401 that an earlier case may have left set.
        standIn->reset();
        juce::StringPairArray values;
        values.set("listenLaterToken", "started-with");
        // Has to be written before the store is opened, so that the client finds the token at its
        // start.
        settingsHome.writeFile(values);
        juce::ApplicationProperties startedStore;
        quorvel::SharedSettings::open(startedStore);
        ListenLaterClient started(startedStore);

        c.loseToken(started);
        EXPECT_FALSE(tokenKeyInFile()) << c.name;
        EXPECT_EQ(quorvel::SharedSettings::rereadToken(startedStore), "") << c.name;

        // Empties the log, so that what it holds at the end was asked after the token was lost. It
        // also removes the 401: a request with the old token would now be answered normally and
        // fill in the email.
        standIn->reset();
        started.refreshIdentity();
        started.uploadFile(file, "t", 7, "", "", false, false);
        // Read before the message loop runs again: uploadFile refuses within the call itself.
        EXPECT_EQ(started.statusText, "Sign in to make a listen link.") << c.name;
        EXPECT_EQ(started.state.load(), ListenLaterClient::idle) << c.name;
        EXPECT_TRUE(started.email.isEmpty()) << c.name;
        // Nothing follows "#t=", so the address no longer carries the old token.
        EXPECT_TRUE(started.studioUrl().endsWith("#t=")) << c.name;
        // First the pool runs empty, then the loop gets 50 ms to apply results still queued; only
        // then can the checks below see a late one.
        tavlotest::pumpUntil([&started] { return started.pool.getNumJobs() == 0; });
        tavlotest::pumpFor(50);
        EXPECT_TRUE(standIn->requests().isEmpty()) << c.name << ": nothing is asked with the old token";
        EXPECT_TRUE(started.email.isEmpty()) << c.name;
    }
}
