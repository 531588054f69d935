/*
 * Checks the editing of a link after its upload and the opening of the studio page. Both begin by
 * asking the "studio-link" route with the account's token. An edit then sends a PATCH to "links"
 * with the studio token from that answer, while opening the page passes the fetched address to the
 * browser, where BrowserCatcher records it. A 401 on "studio-link" signs the client out in both; a
 * failed edit otherwise leaves the link and the sign-in as they were.
 */
#include "helpers/BrowserCatcher.h"
#include "helpers/ClientFixture.h"

#include <vector>

using quorvel::ListenLaterClient;
using tavlotest::BrowserCatcher;
using tavlotest::StandIn;

namespace
{

// Starts each test signed in, idle and with an uploaded link, which applyLinkEdits needs before it
// sends anything.
class LinkEditTest : public tavlotest::ClientFixture
{
protected:
    void SetUp() override
    {
        ClientFixture::SetUp();
        // The slash makes a difference between the raw token in a header and its escaped form in
        // an address.
        storeToken("acct/token");
        client->uploadFile(makeFile("song.wav", 200), "song", 7, "", "", false, false);
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests can
        // rely on the link being there.
        ASSERT_TRUE(waitUntilIdle());
        ASSERT_TRUE(client->linkToken.isNotEmpty());
        // Removes the requests of the upload from the log; tests that count requests or expect
        // none would otherwise see them.
        standIn->reset();
    }
};

// Starts without a link, and without a token until a test stores one.
class StudioPageTest : public tavlotest::ClientFixture
{
protected:
    BrowserCatcher browser;
};

} // namespace

TEST_F(LinkEditTest, BodyHoldsTheEditsAuthorisedByTheStudioToken)
{
    // The cases show which fields are left out: "pin" appears only with setPin, "expiryDays" not
    // for 0, and "burn" not when it is false. "allowDownload" is written either way, so download
    // can be switched off again.
    struct Case
    {
        const char* pin;
        bool setPin;
        int expiryDays;
        bool burn;
        bool download;
        const char* body;
    };

    const std::vector<Case> cases{
        {"", false, 0, true, false,
         R"({"title": "New name", "message": "hello \"you\"", "burn": true, "allowDownload": false})"},
        {"", false, 3, false, true,
         R"({"title": "New name", "message": "hello \"you\"", "expiryDays": 3, "allowDownload": true})"},
        {"4321", true, 7, false, false,
         R"({"title": "New name", "message": "hello \"you\"", "pin": "4321", "expiryDays": 7, "allowDownload": false})"},
        {"", false, 0, false, true, R"({"title": "New name", "message": "hello \"you\"", "allowDownload": true})"},
    };

    for (const auto& c : cases)
    {
        standIn->reset();
        client->applyLinkEdits("New name", "hello \"you\"", c.pin, c.setPin, c.expiryDays, c.burn, c.download);
        // The state changes within the call, before any answer can have come.
        EXPECT_EQ(client->state.load(), ListenLaterClient::saving);
        ASSERT_TRUE(waitUntilIdle());

        const auto studio = standIn->requestsOn("studio-link");
        const auto edits = standIn->requestsOn("links");
        // Each edit fetches its own studio token. These are ASSERTs because the checks below index
        // into both lists.
        ASSERT_EQ(studio.size(), 1);
        ASSERT_EQ(edits.size(), 1);
        EXPECT_EQ(StandIn::header(studio[0], "authorization"), "Bearer acct/token");
        EXPECT_EQ(studio[0]["body"].toString(), " ");
        EXPECT_EQ(StandIn::header(studio[0], "content-type"), "application/x-www-form-urlencoded");

        EXPECT_EQ(edits[0]["method"].toString(), "PATCH");
        EXPECT_EQ(edits[0]["path"].toString(), "/api/links/" + client->linkToken);
        // Compared as plain text, so the order of the keys, the spacing and the escaped quotes all
        // count.
        EXPECT_EQ(edits[0]["body"].toString(), c.body);
        EXPECT_EQ(StandIn::header(edits[0], "content-type"), "application/json");
        // The stand-in accepts only the studio tokens it handed out ("st-...+/"), escapes undone.
        EXPECT_TRUE(StandIn::header(edits[0], "authorization").startsWith("Bearer st-"));
        // These two characters are escaped in the studio address; finding them here shows that the
        // client undid the escaping before it used the token.
        EXPECT_TRUE(StandIn::header(edits[0], "authorization").endsWith("+/"));
        EXPECT_EQ((int)edits[0]["answered"], 200);

        EXPECT_TRUE(client->statusText.isEmpty()) << c.body;
        EXPECT_TRUE(client->linkUrl.isNotEmpty());
    }
}

TEST_F(LinkEditTest, FailuresAndExpiry)
{
    // patchesSent tells where an edit failed: 0 when no studio token was obtained, 1 when the
    // PATCH itself went wrong. The first case answers 200, but its address has no "t=" part to
    // take a token from.
    struct Case
    {
        const char* route;
        StandIn::Answer answer;
        const char* statusText;
        int patchesSent;
        bool signedIn;
    };

    const std::vector<Case> cases{
        {"studio-link", StandIn::Answer::withStatus(200, R"({"url":"http://x/studio#edit=1"})"),
         "link made - edits didn't stick. fix them in the studio.", 0, true},
        {"studio-link", StandIn::Answer::withStatus(500, "down"),
         "link made - edits didn't stick. fix them in the studio.", 0, true},
        {"links", StandIn::Answer::withStatus(401, "{}"), "link made - edits didn't stick. fix them in the studio.", 1,
         true},
        {"links", StandIn::Answer::withStatus(500, "{}"), "link made - edits didn't stick. fix them in the studio.", 1,
         true},
        {"links", StandIn::Answer::dropped(), "link made - edits didn't stick. fix them in the studio.", 1, true},
        {"studio-link", StandIn::Answer::withStatus(401, "{}"), "your sign-in expired - sign in again.", 0, false},
    };

    // The sign-out case has to stay last: it clears the token and the link, and the loop does not
    // restore them, so a case after it would have nothing to edit.
    for (const auto& c : cases)
    {
        standIn->reset();
        // Only the route of the case fails; the other keeps its normal answer.
        standIn->answer(c.route, c.answer);
        // Copied before the call, for comparison once the edit has failed.
        const auto link = client->linkUrl;
        client->applyLinkEdits("t", "m", "", false, 7, false, true);
        ASSERT_TRUE(waitUntilIdle());

        EXPECT_EQ(client->statusText, c.statusText) << c.route;
        EXPECT_EQ(standIn->requestsOn("links").size(), c.patchesSent) << c.statusText;
        // A 401 on "links" concerns the studio token and leaves the account signed in; the same
        // status on "studio-link" removes the account's token.
        EXPECT_EQ(tokenKeyInFile(), c.signedIn) << c.statusText;

        if (c.signedIn)
            EXPECT_EQ(client->linkUrl, link);
        else
            EXPECT_TRUE(client->linkUrl.isEmpty() && client->linkToken.isEmpty() && client->email.isEmpty());
    }
}

TEST_F(LinkEditTest, NothingHappensWhenBusyWithoutALinkOrSignedOut)
{
    // Three obstacles are tried one at a time. The state and the link id are put back before the
    // next, so that each call is stopped by its own obstacle alone.
    client->state = ListenLaterClient::signingIn;
    client->applyLinkEdits("t", "m", "", false, 7, false, true);
    EXPECT_EQ(client->state.load(), ListenLaterClient::signingIn);
    client->state = ListenLaterClient::idle;

    const auto linkId = client->linkToken;
    client->linkToken.clear();
    client->applyLinkEdits("t", "m", "", false, 7, false, true);
    EXPECT_EQ(client->state.load(), ListenLaterClient::idle);
    client->linkToken = linkId;

    // The client still has its link here, so only the missing token can stop this call.
    quorvel::SharedSettings::change(store, [](juce::PropertiesFile& s) { s.removeValue("listenLaterToken"); });
    client->applyLinkEdits("t", "m", "", false, 7, false, true);
    EXPECT_EQ(client->state.load(), ListenLaterClient::idle);

    tavlotest::pumpFor(200);
    // One check after the pause covers all three calls. They are also refused silently, with no
    // status text.
    EXPECT_TRUE(standIn->requests().isEmpty());
    EXPECT_TRUE(client->statusText.isEmpty());
}

TEST_F(LinkEditTest, CancelDoesNotStopALinkEdit)
{
    // Holds the answer back so that the edit is still under way when cancelSave is called.
    standIn->answer("links", StandIn::Answer::slow(300));
    client->applyLinkEdits("t", "m", "", false, 7, false, true);
    client->cancelSave();
    // The flag is set, yet the edit goes on to its 200 and leaves no message.
    EXPECT_TRUE(client->cancelRequested.load());
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ((int)standIn->requestsOn("links")[0]["answered"], 200);
    EXPECT_TRUE(client->statusText.isEmpty());
}

TEST_F(StudioPageTest, OpensTheFetchedStudioLinkOnTheLinksEditView)
{
    storeToken("t/k");
    client->openStudioInBrowser("id 7");
    ASSERT_TRUE(browser.waitForOpened(1));

    const auto opened = browser.opened()[0];
    EXPECT_TRUE(opened.startsWith(StandIn::baseUrl() + "/studio#t=st-")) << opened;
    // The space in "id 7" arrives as %20.
    EXPECT_TRUE(opened.endsWith("&edit=id%207")) << opened;
    EXPECT_EQ(StandIn::header(standIn->requestsOn("studio-link")[0], "authorization"), "Bearer t/k");

    // An empty id opens the studio without an edit view. waitForOpened(2) counts the first page
    // too, so the new one is at index 1.
    client->openStudioInBrowser({});
    ASSERT_TRUE(browser.waitForOpened(2));
    EXPECT_FALSE(browser.opened()[1].contains("&edit="));
}

TEST_F(StudioPageTest, FallsBackToTheAddressBuiltFromTheTokenWhenTheServiceIsDown)
{
    storeToken("t/k");
    // The slash of "t/k" becomes %2F and the ampersand of "a&b" becomes %26; left as it is, that
    // ampersand would end the edit value after "a".
    EXPECT_EQ(client->studioUrl(), StandIn::baseUrl() + "/studio#t=t%2Fk");
    EXPECT_EQ(client->editUrl("a&b"), StandIn::baseUrl() + "/studio#t=t%2Fk&edit=a%26b");

    standIn->stop();
    client->openStudioInBrowser("a&b");
    ASSERT_TRUE(browser.waitForOpened(1));
    EXPECT_EQ(browser.opened()[0], client->editUrl("a&b"));
    ASSERT_TRUE(standIn->start());
}

// A 401 is an answer, not an outage: the client does not fall back to the address built from the
// token, as it does when the service is down.
TEST_F(StudioPageTest, Answer401SignsOutAndOpensNothing)
{
    storeToken("old");
    client->email = "e";
    standIn->answer("studio-link", StandIn::Answer::withStatus(401, "{}"));
    client->openStudioInBrowser("x");
    ASSERT_TRUE(settleJobs());
    // Time for a page that should not open to show up.
    tavlotest::pumpFor(300);

    EXPECT_FALSE(tokenKeyInFile());
    EXPECT_TRUE(client->email.isEmpty());
    EXPECT_TRUE(browser.opened().isEmpty());
}

// No token is stored, so neither the service nor the browser is reached.
TEST_F(StudioPageTest, SignedOutOpensNothing)
{
    client->openStudioInBrowser("x");
    ASSERT_TRUE(settleJobs());
    tavlotest::pumpFor(300);
    EXPECT_TRUE(browser.opened().isEmpty());
    EXPECT_TRUE(standIn->requests().isEmpty());
}
