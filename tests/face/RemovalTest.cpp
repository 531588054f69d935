// The face's live-metadata request against a service that never answers, trickles its answer or never ends
// it: removing the plug-in meanwhile returns promptly, and the request itself ends without an answer.
#include "FaceFixture.h"

#include <helpers/StandIn.h>

#include <fstream>
#include <unistd.h>

namespace
{
using tavlotest::StandIn;

struct Service
{
    const char* name;
    StandIn::Answer answer;
};

// A well-formed answer, sent at 200 bytes a second and then never ended.
StandIn::Answer tricklingForever()
{
    auto answer = StandIn::Answer::trickling(200, R"({"senderName": "Slow Studio", "title": "slow"})");
    answer.endless = true;
    return answer;
}

void PrintTo(const Service& service, std::ostream* out)
{
    *out << service.name;
}

const Service services[]{
    {"NeverAnswers", StandIn::Answer::slow(600000)},
    {"Trickles", tricklingForever()},
    {"SendsAnEndlessBody", StandIn::Answer::endlessBody()},
};

long residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long sizePages = 0, residentPages = 0;
    statm >> sizePages >> residentPages;
    return residentPages * sysconf(_SC_PAGESIZE);
}

class RemovalDuringMetadata : public facetest::FaceFixture, public ::testing::WithParamInterface<Service>
{
protected:
    StandIn standIn;
};

TEST_P(RemovalDuringMetadata, DestroyingTheEditorAndProcessorReturnsPromptly)
{
    standIn.answer("meta", GetParam().answer);
    open();
    connectToSilentPeer("slow");
    seam().tick();
    ASSERT_TRUE(standIn.waitForRequests("meta", 1));

    const auto started = juce::Time::getMillisecondCounterHiRes();
    close();
    // The request would hold the host for its 10 s or, reading on, for ever: a generous bound far below that.
    EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - started, 3000.0) << "removal waited on the service";
}

INSTANTIATE_TEST_SUITE_P(Services, RemovalDuringMetadata, ::testing::ValuesIn(services),
                         [](const ::testing::TestParamInfo<Service>& each) { return std::string(each.param.name); });

class MetadataAnswers : public facetest::FaceFixture
{
protected:
    bool requestEnds(int timeoutMs)
    {
        return tavlotest::pumpUntil([this] { return processor->pool.getNumJobs() == 0; }, timeoutMs);
    }

    StandIn standIn;
};

TEST_F(MetadataAnswers, AnEndlessBodyIsNoAnswerAndMemoryStaysFlat)
{
    standIn.answer("meta", StandIn::Answer::endlessBody());
    open();
    const auto before = residentBytes();
    connectToSilentPeer("endless");
    seam().tick();
    ASSERT_TRUE(standIn.waitForRequests("meta", 1));
    ASSERT_TRUE(requestEnds(20000)) << "the body was read on and on";
    tavlotest::pumpFor(50);
    EXPECT_TRUE(seam().liveSenderName().isEmpty());
    EXPECT_LT(residentBytes() - before, 16L << 20) << "the answer was kept";
}

TEST_F(MetadataAnswers, AnAnswerStillComingAtTheDeadlineIsNoAnswer)
{
    standIn.answer("meta", tricklingForever());
    open();
    connectToSilentPeer("trickle");
    seam().tick();
    ASSERT_TRUE(standIn.waitForRequests("meta", 1));
    ASSERT_TRUE(requestEnds(30000)) << "the request outlived its deadline";
    tavlotest::pumpFor(50);
    EXPECT_TRUE(seam().liveSenderName().isEmpty()) << "a cut-off answer counted";
}
} // namespace
