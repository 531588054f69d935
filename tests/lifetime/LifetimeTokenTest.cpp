/*
 * Checks that a call handed over through a LifetimeToken runs on the message thread while its
 * owner lives and is dropped once the owner has gone. The parameterized tests send one call by
 * each of four routes through handBack, then run the message loop until it has arrived or a later
 * marker has. The last test ends the owner while another thread is still posting. The test body
 * itself runs on the message thread, so nothing posted is delivered until it pumps the loop.
 */
#include "helpers/MessagePump.h"

#include <LifetimeToken.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

using quorvel::LifetimeToken;
using tavlotest::pumpUntil;

namespace
{
// An object that results are handed back to; `ended` is set on the message thread as it goes.
struct Owner
{
    explicit Owner(bool& endedFlag) : ended(endedFlag) {}
    // The body runs before the members are destroyed, so the flag is already set while the token
    // goes: a call let through at that moment would count as late.
    ~Owner() { ended = true; }

    LifetimeToken lifetime;
    // A reference, because the tests read the flag after the owner has been destroyed; the bool
    // must outlive it.
    bool& ended;
};

// How a result was handed back.
enum class Way
{
    postedHere,
    postedFromAThread,
    posterFromAThread,
    guardedCallback
};

// Threads are joined before returning, so the call has been posted by then whichever way was
// chosen. That also makes the captures by reference good for the thread's whole life.
void handBack(const Owner& owner, Way way, std::function<void()> call)
{
    switch (way)
    {
    case Way::postedHere:
        owner.lifetime.post(std::move(call));
        break;
    case Way::postedFromAThread:
        std::thread([&owner, &call] { owner.lifetime.post(std::move(call)); }).join();
        break;
    case Way::posterFromAThread:
        // The poster is taken on the calling thread, and the new thread gets that alone, with no
        // reference to the owner.
        std::thread([poster = owner.lifetime.poster(), &call] { poster.post(std::move(call)); }).join();
        break;
    case Way::guardedCallback:
        // Here the call travels through JUCE's own queue, so the check for a living owner has to
        // come from the wrapper that guard returns.
        juce::MessageManager::callAsync([guarded = owner.lifetime.guard(std::move(call))] { guarded(); });
        break;
    }
}

// Runs the message loop until everything posted so far has had its turn.
void drainPostedCalls()
{
    // Posted messages are delivered in order, so once this marker has run, the calls queued before
    // it have run or been dropped.
    bool markerRan = false;
    juce::MessageManager::callAsync([&markerRan] { markerRan = true; });
    ASSERT_TRUE(pumpUntil([&] { return markerRan; }, 60000));
}

class HandBack : public ::testing::TestWithParam<Way>
{
};
} // namespace

TEST_P(HandBack, RunsOnTheMessageThreadWhileTheOwnerLives)
{
    bool ended = false;
    Owner owner(ended);
    // Empty means the call has not run yet, which keeps that case apart from a call that ran on
    // the wrong thread.
    std::optional<bool> onMessageThread;
    handBack(owner, GetParam(),
             [&] { onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread(); });
    ASSERT_TRUE(pumpUntil([&] { return onMessageThread.has_value(); }));
    EXPECT_TRUE(*onMessageThread);
}

TEST_P(HandBack, NeverRunsOnceTheOwnerHasGoneAndReleasesWhatItHeld)
{
    bool ended = false;
    auto owner = std::make_unique<Owner>(ended);
    bool ran = false;
    // The count is 1 here and 2 once the call holds its copy; it returns to 1 only when the
    // dropped call has been destroyed.
    auto handedOver = std::make_shared<int>(7);
    handBack(*owner, GetParam(), [&ran, handedOver] { ran = true; });
    // The loop has not been pumped since the hand-over, so the owner goes while the call is still
    // waiting.
    owner.reset();

    drainPostedCalls();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(pumpUntil([&] { return handedOver.use_count() == 1; })) << "the dropped call still holds its value";
}

INSTANTIATE_TEST_SUITE_P(Ways, HandBack,
                         ::testing::Values(Way::postedHere, Way::postedFromAThread, Way::posterFromAThread,
                                           Way::guardedCallback),
                         [](const auto& each)
                         {
                             switch (each.param)
                             {
                             case Way::postedHere:
                                 return "PostedOnTheMessageThread";
                             case Way::postedFromAThread:
                                 return "PostedFromAThread";
                             case Way::posterFromAThread:
                                 return "PosterFromAThread";
                             case Way::guardedCallback:
                                 return "GuardedCallback";
                             }
                             // No enumerator gets here; it gives the function a result on every
                             // path.
                             return "";
                         });

// A thread keeps posting while the owner ends on the message thread: every call ran before the end, or never.
TEST(LifetimeToken, NoCallRunsAfterTheOwnerEndsWhileAThreadKeepsPosting)
{
    // The flag and both counters are plain variables because they are touched on the message
    // thread alone; stop and posted are shared with the posting thread and so are atomic.
    bool ended = false;
    auto owner = std::make_unique<Owner>(ended);
    std::atomic<bool> stop{false};
    std::atomic<int> posted{0};
    int ranBefore = 0, ranAfter = 0;

    std::thread poster(
        [&, post = owner->lifetime.poster()]
        {
            while (!stop)
            {
                // The flag is read when the call runs, not when it is posted, so a call posted
                // early but delivered late counts in ranAfter.
                post.post([&] { ++(ended ? ranAfter : ranBefore); });
                ++posted;
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
    // Waiting for more than 100 deliveries shows that calls do get through, without which a
    // ranAfter of 0 would prove nothing.
    ASSERT_TRUE(pumpUntil([&] { return ranBefore > 100; }));
    owner.reset();
    const int postedAtTheEnd = posted.load();
    // More than 100 further posts make sure the thread really posted to an owner that had gone.
    ASSERT_TRUE(pumpUntil([&] { return posted > postedAtTheEnd + 100; }));
    stop = true;
    poster.join();
    // Drained after the join, when no new post can follow, so the last pending calls are counted
    // before the check.
    drainPostedCalls();

    EXPECT_EQ(ranAfter, 0);
}
