/*
 * Checks the folder watch against real temporary folders: files are changed on disk and the runs
 * of the watch's callback are counted. A change passes from the kernel's event through the watch
 * to a call posted to the message thread, so the tests must pump the message loop before they
 * judge a count. To prove that nothing more will come, they wait until the watch is quiet and then
 * let the posted calls run. Starting and stopping take no handle, so the fixture stops the watch
 * after each of its tests.
 */
#include <helpers/MessagePump.h>
#include <platform/FileEvents.h>

#include <gtest/gtest.h>

#include <functional>

using tavlotest::pumpUntil;

namespace
{
/** Runs what was posted to the message thread before this call. */
void deliverPosted()
{
    // Calls to the message thread run in the order they were posted, so once this one has run, the
    // earlier ones have too.
    bool reached = false;
    juce::MessageManager::callAsync([&reached] { reached = true; });
    ASSERT_TRUE(pumpUntil([&reached] { return reached; }, 10000));
}

/** Waits until the watch has handled every event the kernel queued and its calls have run: whatever a change
    caused has arrived by then, and what has not arrived never will. */
void waitUntilQuiet()
{
    // The order matters: a watch that still has events to handle may post another call, which a
    // queue emptied too early would miss.
    ASSERT_TRUE(pumpUntil([] { return quorvelWatchIsQuiet(); }, 10000));
    deliverPosted();
}

struct Watched : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE(dir.createDirectory());
        outside.createDirectory();
        ASSERT_TRUE(quorvelStartWatching(dir.getFullPathName(),
                                         [this]
                                         {
                                             // Once false, the flag stays false, so a single run
                                             // on another thread fails the check however many
                                             // correct runs follow.
                                             onMessageThread =
                                                 onMessageThread &&
                                                 juce::MessageManager::getInstance()->isThisTheMessageThread();
                                             ++batches;
                                         }));
    }

    void TearDown() override
    {
        // Stopping comes first, so that deleting the folders causes no further calls and none
        // reaches the fixture once it is gone.
        quorvelStopWatching();
        dir.deleteRecursively();
        outside.deleteRecursively();
    }

    // createTempFile only picks an unused name; SetUp creates the folder.
    juce::File dir = juce::File::createTempFile("watched");
    juce::File outside = juce::File::createTempFile("outside");
    int batches = 0;
    bool onMessageThread = true;
};
} // namespace

TEST_F(Watched, ChangesArriveOnTheMessageThreadInBatches)
{
    // The cases share one folder and depend on their order: "another file in that subfolder" needs
    // the "sub" made by the case before it.
    const struct
    {
        const char* what;
        std::function<void(const juce::File& dir, const juce::File& outside)> change;
    } cases[] = {
        {"a file written", [](auto& d, auto&) { d.getChildFile("take.wav").replaceWithText("x"); }},
        {"a file moved in",
         [](auto& d, auto& o)
         {
             // Written outside the watched folder first, so that the move is the only change the
             // watch can see.
             o.getChildFile("moved.wav").replaceWithText("x");
             o.getChildFile("moved.wav").moveFileTo(d.getChildFile("moved.wav"));
         }},
        {"a subfolder created, then a file in it",
         [](auto& d, auto&)
         {
             d.getChildFile("sub").createDirectory();
             d.getChildFile("sub/inner.wav").replaceWithText("x");
         }},
        {"another file in that subfolder",
         [](auto& d, auto&) { d.getChildFile("sub/later.wav").replaceWithText("x"); }},
        {"twenty files at once",
         [](auto& d, auto&)
         {
             for (int i = 0; i < 20; ++i)
                 d.getChildFile("burst" + juce::String(i) + ".wav").replaceWithText("x");
         }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The previous case ended quiet, so none of its calls can still arrive and be counted
        // here.
        batches = 0;
        const auto started = juce::Time::getMillisecondCounter();
        c.change(dir, outside);
        // Slow changes may rightly take more batches. Changes made in under 500 ms add 0 to the
        // limit, leaving it at 2, while 1200 ms add 2 and make it 4.
        const auto changingMs = (int)(juce::Time::getMillisecondCounter() - started);
        ASSERT_TRUE(pumpUntil([this] { return batches > 0; }, 10000));
        waitUntilQuiet();
        // One call per half second of changes, whatever their number (a loaded machine may spread them).
        EXPECT_LE(batches, 2 + changingMs / 500);
        EXPECT_TRUE(onMessageThread);
    }
}

TEST_F(Watched, NothingArrivesAfterStopOrForAnotherFolder)
{
    // Nothing is pumped between this write and the stop, so its call cannot have run yet, and the
    // stop has to keep it from running later.
    dir.getChildFile("before-stop.wav").replaceWithText("x");
    quorvelStopWatching();
    quorvelStopWatching();
    dir.getChildFile("after-stop.wav").replaceWithText("x");
    waitUntilQuiet(); // no watch runs, and what the stopped one had posted has been delivered
    EXPECT_EQ(batches, 0);

    int secondBatches = 0;
    ASSERT_TRUE(quorvelStartWatching(outside.getFullPathName(), [&secondBatches] { ++secondBatches; }));
    dir.getChildFile("first-folder.wav").replaceWithText("x");
    waitUntilQuiet();
    EXPECT_EQ(secondBatches, 0);
    // Shows that the second watch does work, so the silence before it was not that of a dead
    // watch.
    outside.getChildFile("second-folder.wav").replaceWithText("x");
    EXPECT_TRUE(pumpUntil([&secondBatches] { return secondBatches > 0; }, 10000));
    EXPECT_EQ(batches, 0);
}

TEST(FileEvents, MissingFolderCannotBeWatched)
{
    // Both starts must fail, so no watch is left to stop and the fixture is not needed.
    EXPECT_FALSE(quorvelStartWatching("/nonexistent/tavlo/Bounced", [] {}));
    EXPECT_FALSE(quorvelStartWatching("", [] {}));
}
