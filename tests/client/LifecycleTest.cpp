#include "helpers/BrowserCatcher.h"
#include "helpers/ClientFixture.h"

using quorvel::ListenLaterClient;
using tavlotest::BrowserCatcher;
using tavlotest::StandIn;

namespace
{

class LifecycleTest : public tavlotest::ClientFixture
{
};

} // namespace

TEST_F(LifecycleTest, ResultsPostedAfterTheClientIsGoneAreDropped)
{
    storeToken("tok");

    // A 401 would sign out, were its result applied: the token would leave the file.
    standIn->answer("ping", StandIn::Answer::withStatus(401, "{}"));
    client->refreshIdentity();

    // The answer arrives and its result is posted while the message loop does not run, so it is still
    // queued when the client goes.
    const auto giveUpAt = juce::Time::getMillisecondCounter() + 20000u;
    while (client->pool.getNumJobs() > 0 && juce::Time::getMillisecondCounter() < giveUpAt)
        juce::Thread::sleep(5);
    ASSERT_EQ(client->pool.getNumJobs(), 0);
    ASSERT_EQ((int)standIn->requestsOn("ping")[0]["answered"], 401);

    client.reset();
    tavlotest::pumpFor(200);
    EXPECT_EQ(tokenInFile(), "tok");
}

TEST_F(LifecycleTest, StudioPageStillOpensAfterTheClientIsGone)
{
    BrowserCatcher browser;
    storeToken("tok");
    standIn->answer("studio-link", StandIn::Answer::slow(300));
    client->openStudioInBrowser("id");
    ASSERT_TRUE(standIn->waitForRequests("studio-link", 1));
    client.reset();

    ASSERT_TRUE(browser.waitForOpened(1));
    EXPECT_TRUE(browser.opened()[0].endsWith("&edit=id"));
}

TEST_F(LifecycleTest, DestroyingTheClientCancelsARunningUpload)
{
    storeToken("tok");
    standIn->answer("upload", StandIn::Answer::slowReading(1024 * 1024));
    client->uploadFile(makeFile("big.wav", 32 * 1024 * 1024), "big", 7, "", "", false, false);
    ASSERT_TRUE(tavlotest::pumpUntil([this] { return client->uploadProgress->load() > 0.05f; }, 30000));

    client.reset();
    tavlotest::pumpFor(200);

    // The stand-in saw the transfer end without its body.
    ASSERT_TRUE(tavlotest::pumpUntil([] { return standIn->requestsOn("upload")[0].hasProperty("aborted"); }, 10000));
    EXPECT_FALSE(standIn->requestsOn("upload")[0].hasProperty("answered"));
    EXPECT_EQ(tokenInFile(), "tok");
}

TEST_F(LifecycleTest, DestroyingTheClientEndsRequestsStillWaitingForTheService)
{
    storeToken("tok");
    standIn->answer("ping", StandIn::Answer::slow(60000));
    client->refreshIdentity();
    ASSERT_TRUE(standIn->waitForRequests("ping", 1));

    client.reset();

    // The stand-in would have answered a minute later: the client hung up first.
    ASSERT_TRUE(tavlotest::pumpUntil([] { return standIn->requestsOn("ping")[0].hasProperty("aborted"); }, 10000));
    EXPECT_FALSE(standIn->requestsOn("ping")[0].hasProperty("answered"));
}
