// The face's timer follows the engine: the trail reset and the elapsed-time origin per run of the engine,
// and the live-metadata requests against the service stand-in.
#include "FaceFixture.h"

#include <helpers/StandIn.h>

#include <algorithm>
#include <cstring>
#include <new>

using facetest::FaceFixture;

class FaceTimer : public FaceFixture
{
};

TEST_F(FaceTimer, EachStartAndStopOfTheEngineResetsTheTrailOnceAndKeepsTheFirstPlayingTime)
{
    open();
    quorvel::ReceiverFaceTestSeam::FixedClock clock(3000.0);
    processor->trailReset = false;
    seam().tick();
    EXPECT_FALSE(processor->trailReset.load()) << "no transition, no reset";

    connectToSilentPeer();
    seam().tick();
    EXPECT_TRUE(processor->trailReset.exchange(false));
    EXPECT_LT(seam().liveSinceMs(), 0.0);

    // A run that goes playing, signal lost and playing again counts from its first sound.
    for (int state : {2, 3, 2})
    {
        processor->engine.state = state;
        seam().tick();
        clock.advance(1000.0);
    }
    EXPECT_EQ(seam().liveSinceMs(), 3000.0);
    EXPECT_FALSE(processor->trailReset.load());

    processor->disconnectFromSender();
    seam().tick();
    EXPECT_TRUE(processor->trailReset.exchange(false));
    EXPECT_LT(seam().liveSinceMs(), 0.0);
}

class FaceLiveMeta : public FaceFixture
{
protected:
    int metaRequests() const { return standIn.requestsOn("meta").size(); }

    // The pool's one thread asks in order; once it is idle every request asked for has reached the stand-in.
    void waitForPool()
    {
        ASSERT_TRUE(tavlotest::pumpUntil([this] { return processor->pool.getNumJobs() == 0; }));
    }

    tavlotest::StandIn standIn;
};

TEST_F(FaceLiveMeta, FirstTickAsksOnceAndTheAnswerShowsTheSenderAndTitle)
{
    open();
    connectToSilentPeer("Ab c");
    seam().tick();
    ASSERT_TRUE(standIn.waitForRequests("meta", 1));
    EXPECT_EQ(standIn.requestsOn("meta")[0]["path"].toString(), "/live/Ab c/meta");
    EXPECT_TRUE(tavlotest::StandIn::header(standIn.requestsOn("meta")[0], "authorization").isEmpty());
    ASSERT_TRUE(tavlotest::pumpUntil([this] { return seam().liveSenderName().isNotEmpty(); }));
    EXPECT_EQ(seam().liveSenderName(), "Stand-in Studio");
    EXPECT_EQ(seam().liveTitle(), "Stand-in Session");

    // A name has arrived: no more requests for this code.
    for (int i = 0; i < 400; ++i)
        seam().tick();
    waitForPool();
    EXPECT_EQ(metaRequests(), 1);
}

TEST_F(FaceLiveMeta, AnswerWithoutANameIsAskedAgainEveryThreeHundredTicks)
{
    standIn.answer("meta", tavlotest::StandIn::Answer::withStatus(200, R"({"title": "  only a title "})"));
    open();
    connectToSilentPeer("code1");
    seam().tick();
    waitForPool();
    ASSERT_TRUE(tavlotest::pumpUntil([this] { return seam().liveTitle().isNotEmpty(); }));
    EXPECT_EQ(seam().liveTitle(), "only a title");

    for (int i = 0; i < 299; ++i)
        seam().tick();
    EXPECT_EQ(processor->pool.getNumJobs(), 0);
    EXPECT_EQ(metaRequests(), 1);
    seam().tick();
    waitForPool();
    EXPECT_EQ(metaRequests(), 2);
}

TEST_F(FaceLiveMeta, NewCodeEmptiesTheShownMetadataAndAsksAgainStoppingForgetsIt)
{
    open();
    connectToSilentPeer("first");
    seam().tick();
    ASSERT_TRUE(tavlotest::pumpUntil([this] { return seam().liveSenderName().isNotEmpty(); }));

    processor->connectToAddress("127.0.0.1", silentPeer.getBoundPort(), "second");
    seam().tick();
    EXPECT_TRUE(seam().liveSenderName().isEmpty());
    EXPECT_EQ(seam().liveMetaCode(), "second");
    waitForPool();
    EXPECT_EQ(standIn.requestsOn("meta")[1]["path"].toString(), "/live/second/meta");

    processor->disconnectFromSender();
    seam().tick();
    EXPECT_TRUE(seam().liveMetaCode().isEmpty());
    EXPECT_TRUE(seam().liveSenderName().isEmpty());
}

TEST_F(FaceLiveMeta, AnswerArrivingAfterTheEditorClosedIsDropped)
{
    standIn.answer("meta", tavlotest::StandIn::Answer::slow(300));
    open();
    editor.reset();

    // An editor of the test's own storage: once it is gone its bytes are a known pattern, so an answer written
    // into the face it held shows there (or crashes on the pattern) instead of passing unseen.
    alignas(quorvel::ReceiverEditor) static unsigned char storage[sizeof(quorvel::ReceiverEditor)];
    auto* closing = new (storage) quorvel::ReceiverEditor(*processor);
    auto& closingFace = quorvel::ReceiverEditorTestSeam::face(*closing);
    quorvel::ReceiverFaceTestSeam(closingFace).stopTimer();
    connectToSilentPeer("late");
    quorvel::ReceiverFaceTestSeam(closingFace).tick();
    ASSERT_EQ(processor->pool.getNumJobs(), 1) << "the request is under way";
    closing->~ReceiverEditor();
    constexpr unsigned char pattern = 0xa5;
    std::memset(storage, pattern, sizeof(storage));

    waitForPool();
    // Messages are handled in order: once this one has run, so has the answer the request posted.
    bool after = false;
    juce::MessageManager::callAsync([&after] { after = true; });
    ASSERT_TRUE(tavlotest::pumpUntil([&after] { return after; }));
    EXPECT_EQ(metaRequests(), 1);
    EXPECT_TRUE(std::all_of(std::begin(storage), std::end(storage), [](unsigned char b) { return b == pattern; }))
        << "the answer was written into the closed editor's face";
}

// Each tick repaints only what it changed: nothing on a still face, the lamp while live, the glass when a point of
// the trail arrives, the clock's strip when its second turns, and the whole face when the state changes.
TEST_F(FaceTimer, RepaintsOnlyWhatChanged)
{
    open();
    quorvel::ReceiverFaceTestSeam::FixedClock clock(3000.0);
    seam().tick();
    seam().tick();
    EXPECT_TRUE(seam().tickRepaints().empty()) << "a still face";

    connectToSilentPeer();
    seam().tick();
    ASSERT_EQ(seam().tickRepaints().size(), 1u);
    EXPECT_EQ(seam().tickRepaints()[0], face().getLocalBounds()) << "connecting";
    seam().tick();
    EXPECT_TRUE(seam().tickRepaints().empty()) << "still connecting";

    play();
    seam().tick();
    ASSERT_EQ(seam().tickRepaints().size(), 1u);
    EXPECT_EQ(seam().tickRepaints()[0], face().getLocalBounds()) << "playing";

    const auto glass = seam().glassBox().toNearestIntEdges();
    const auto lampOnly = [this, &glass]
    {
        const auto& areas = seam().tickRepaints();
        return areas.size() == 1 && !areas[0].isEmpty() && !areas[0].intersects(glass) &&
               areas[0].getWidth() * areas[0].getHeight() < 40 * 40;
    };
    seam().tick();
    seam().tick();
    EXPECT_TRUE(lampOnly()) << "the lamp pulses, nothing else moves";

    std::vector<float> quarterSecond(12000, 0.5f);
    processor->tapOutput(quarterSecond.data(), quarterSecond.data(), 12000);
    seam().tick();
    ASSERT_EQ(seam().tickRepaints().size(), 2u);
    EXPECT_EQ(seam().tickRepaints()[1], glass) << "a point of the trail";

    clock.advance(1000.0);
    seam().tick();
    ASSERT_EQ(seam().tickRepaints().size(), 2u);
    EXPECT_TRUE(glass.contains(seam().tickRepaints()[1]) &&
                seam().tickRepaints()[1].getHeight() < glass.getHeight() / 4)
        << "the clock's second";
    seam().tick();
    EXPECT_TRUE(lampOnly());
}
