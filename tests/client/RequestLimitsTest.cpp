#include "helpers/ClientFixture.h"

#include <HttpRequest.h>

#include <thread>
#include <vector>

using quorvel::HttpRequest;
using tavlotest::StandIn;

namespace
{

class RequestLimitsTest : public tavlotest::ClientFixture
{
protected:
    // Small enough for a test to reach both the 3 s deadline and the 4096 bytes quickly.
    static HttpRequest::Limits shortLimits()
    {
        HttpRequest::Limits limits;
        limits.connectTimeoutMs = 5000;
        limits.deadlineMs = 3000;
        limits.maxAnswerBytes = 4096;
        return limits;
    }
};

// Without `endless` the 18 bytes would be through in about 0.09 s at 200 B/s. Kept going, the
// answer brings some 600 bytes by the 3 s deadline, far below 4096, so time ends it and not size.
StandIn::Answer tricklingForever(int bytesPerSecond)
{
    auto answer = StandIn::Answer::trickling(bytesPerSecond, R"({"email":"slow@x"})");
    answer.endless = true;
    return answer;
}

} // namespace

TEST_F(RequestLimitsTest, AnAnswerOutsideTheLimitsIsNoAnswerAndSaysWhy)
{
    struct Case
    {
        const char* name;
        StandIn::Answer answer;
        const char* failure;
    };
    const std::vector<Case> cases{
        {"endless body", StandIn::Answer::endlessBody(), "over 4096 bytes"},
        {"200 B/s for ever", tricklingForever(200), "deadline"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        standIn->reset();
        standIn->answer("ping", c.answer);

        HttpRequest request(shortLimits());
        const auto answer = request.perform("GET", StandIn::baseUrl() + "/api/ping");

        // What had been read up to the limit is thrown away, so a caller cannot take part of an
        // answer for the whole.
        EXPECT_EQ(answer.status, 0);
        EXPECT_TRUE(answer.body.empty());
        EXPECT_TRUE(answer.failure.contains(c.failure)) << answer.failure;
        // The request hung up on the stand-in rather than reading on.
        EXPECT_TRUE(tavlotest::pumpUntil([] { return standIn->requestsOn("ping")[0].hasProperty("aborted"); }, 10000));
    }
}

TEST_F(RequestLimitsTest, ARedirectIsTheAnswerAndIsNotFollowed)
{
    // The target is the stand-in's studio page under another host name, which answers 200 to anyone.
    standIn->answer("ping",
                    StandIn::Answer::redirect(302, "http://localhost:" + juce::String(StandIn::port()) + "/api/ping"));
    HttpRequest request(shortLimits());
    // A followed redirect could carry this token on to the other host name.
    request.addHeader("Authorization: Bearer tok");
    const auto answer = request.perform("GET", StandIn::baseUrl() + "/api/ping");

    EXPECT_EQ(answer.status, 302);
    tavlotest::pumpFor(200);
    EXPECT_EQ(standIn->requestsOn("ping").size(), 1);
    EXPECT_TRUE(standIn->requestsOn("studio").isEmpty());
}

TEST_F(RequestLimitsTest, AStopBeforeTheAnswerEndsTheRequestAndAnAnswerThatStartedIsReadToItsEnd)
{
    // Stopped while the service holds the answer back: no answer.
    standIn->answer("ping", StandIn::Answer::slow(60000));
    {
        HttpRequest request(shortLimits());
        // perform blocks this thread until the request ends, so the stop has to come from another.
        // It waits for the request to arrive, so that it interrupts a wait for the answer and not
        // the connecting.
        std::thread stopper(
            [&request]
            {
                standIn->waitForRequests("ping", 1);
                request.stop();
            });
        const auto answer = request.perform("GET", StandIn::baseUrl() + "/api/ping");
        stopper.join();
        EXPECT_EQ(answer.status, 0);
        // The reason tells the stop apart from the 3 s deadline, which would also give status 0.
        EXPECT_EQ(answer.failure, "stopped");
    }

    // Stopped once the answer's status is in, while its body still trickles: the whole answer.
    standIn->reset();
    // 34 bytes at 20 per second take about 1.7 s: long enough for the stop to fall within the
    // body, short enough to stay inside the deadline.
    const juce::String body(R"({"email":"whole@x","name":"Whole"})");
    standIn->answer("ping", StandIn::Answer::trickling(20, body));
    HttpRequest request(shortLimits());
    // Registered before perform, which calls it once the answer has begun; from then on the stop
    // no longer cuts the answer short.
    request.onAnswerStarted([&request] { request.stop(); });
    const auto answer = request.perform("GET", StandIn::baseUrl() + "/api/ping");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(juce::String(answer.body), body);
}
