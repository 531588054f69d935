#include "helpers/ChildProcessEnd.h"
#include "helpers/MessagePump.h"
#include "helpers/QuorvelHelperAppTestSeam.h"
#include "helpers/ScopedEnvironment.h"
#include "helpers/TempSettings.h"

#include <platform/Notifications.h>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <filesystem>

// The notification layer against a stand-in notification server on a private session bus: what a sent-file
// notification carries, and what its two actions do.
namespace
{
using tavlotest::pumpUntil;

juce::String firstLineOf(juce::ChildProcess& process)
{
    juce::String line;
    char c = 0;

    while (process.readProcessOutput(&c, 1) == 1 && c != '\n')
        line += c;

    return line;
}

class NotificationServer
{
public:
    NotificationServer()
    {
        folder.createDirectory();
        // The bus runs as this test's child, not forked into a session of its own (which would also give it a
        // scheduling group of its own, left unscheduled on a busy machine), with its socket in the test's folder,
        // so it goes with the folder even when the daemon is killed. Its first line is its address.
        bus.start(juce::StringArray{"dbus-daemon", "--session", "--address=unix:dir=" + folder.getFullPathName(),
                                    "--nofork", "--print-address=1"});
        address = firstLineOf(bus);
        environment = std::make_unique<tavlotest::ScopedEnvironment>("DBUS_SESSION_BUS_ADDRESS", address);

        server.start(juce::StringArray{TAVLO_PYTHON, TAVLO_SOURCE_DIR "/tests/helpers/fake_notifications.py",
                                       log().getFullPathName()});
        char ready[8] = {};
        server.readProcessOutput(ready, 5);
        EXPECT_EQ(juce::String(ready), "ready");
    }

    ~NotificationServer()
    {
        tavlotest::endAndReap(server);
        tavlotest::endAndReap(bus);
        // The bus's socket stays behind a killed daemon, and the toolkit takes a socket for a folder (its mode
        // shares the folder bit), so it would rmdir it and leave the folder in place.
        std::filesystem::remove_all(folder.getFullPathName().toStdString());
    }

    juce::File log() const { return folder.getChildFile("notify.log"); }

    // Waits (pumping the message loop) until the server has logged `count` Notify calls; returns them.
    std::vector<juce::var> waitForNotifications(int count) const
    {
        std::vector<juce::var> calls;
        pumpUntil(
            [&]
            {
                calls.clear();
                for (const auto& line : juce::StringArray::fromLines(log().loadFileAsString().trim()))
                    if (line.isNotEmpty())
                        calls.push_back(juce::JSON::parse(line));
                return (int)calls.size() >= count;
            });
        return calls;
    }

    void invoke(int id, const juce::String& action) const
    {
        juce::ChildProcess send;
        send.start(juce::StringArray{"dbus-send", "--session", "--type=method_call", "--print-reply",
                                     "--dest=org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                     "org.tavlotest.Control.Invoke", "uint32:" + juce::String(id), "string:" + action});
        send.waitForProcessToFinish(10000);
    }

private:
    juce::File folder = juce::File::createTempFile("notify");
    juce::String address;
    juce::ChildProcess bus;
    std::unique_ptr<tavlotest::ScopedEnvironment> environment;
    juce::ChildProcess server;
};

// Reads the X11 clipboard with xclip while this process, which owns it, answers the request.
juce::String clipboardSeenByOtherPrograms()
{
    juce::ChildProcess xclip;
    xclip.start(juce::StringArray{"xclip", "-o", "-selection", "clipboard"});
    pumpUntil([&] { return !xclip.isRunning(); });
    return xclip.readAllProcessOutput();
}

juce::StringArray actionsOf(const juce::var& call)
{
    juce::StringArray actions;
    for (const auto& action : *call["actions"].getArray())
        actions.add(action.toString());
    return actions;
}

// One server and one set-up for the whole suite: the notification layer starts once per process.
class NotificationsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        server = std::make_unique<NotificationServer>();
        // The click arrives on the notification thread; the record is kept on the message thread.
        quorvelInitNotifications([](const juce::String& linkId)
                                 { juce::MessageManager::callAsync([linkId] { opened.add(linkId); }); });
    }

    static void TearDownTestSuite() { server.reset(); }

    static inline std::unique_ptr<NotificationServer> server;
    static inline juce::StringArray opened;
};

TEST_F(NotificationsTest, SentFileCarriesTitleBodyCopyActionAndIdentifier)
{
    const auto before = server->waitForNotifications(0).size();
    quorvelNotifyUploaded("mix 4.wav", juce::String::fromUTF8("sent \xc2\xb7 7 days"), "http://127.0.0.1/l/abc", "abc");
    const auto calls = server->waitForNotifications((int)before + 1);
    ASSERT_EQ(calls.size(), before + 1);
    const auto& call = calls.back();

    EXPECT_EQ(call["summary"].toString(), "mix 4.wav");
    EXPECT_EQ(call["body"].toString(), juce::String::fromUTF8("sent \xc2\xb7 7 days"));
    EXPECT_EQ(actionsOf(call), juce::StringArray({"verdane.copy", "copy link", "default", "open"}));
    EXPECT_EQ(call["hints"]["x-tavlo-identifier"].toString(), "verdane.bounce.abc");
    EXPECT_EQ(call["hints"]["category"].toString(), "verdane.bounce");
}

TEST_F(NotificationsTest, SameLinkPostedTwiceReplacesTheFirst)
{
    const auto before = server->waitForNotifications(0).size();
    quorvelNotifyUploaded("a.wav", "sent", "http://127.0.0.1/l/same", "same");
    quorvelNotifyUploaded("a.wav", "sent again", "http://127.0.0.1/l/same", "same");
    const auto calls = server->waitForNotifications((int)before + 2);
    ASSERT_EQ(calls.size(), before + 2);

    EXPECT_EQ((int)calls.back()["replaces"], (int)calls[before]["id"]);
    EXPECT_EQ(calls.back()["hints"]["x-tavlo-identifier"].toString(), "verdane.bounce.same");
}

TEST_F(NotificationsTest, CopyLinkPutsTheLinkOnTheClipboard)
{
    juce::SystemClipboard::copyTextToClipboard("before");
    const auto before = server->waitForNotifications(0).size();
    quorvelNotifyUploaded("b.wav", "sent", "http://127.0.0.1/l/copied", "copied");
    const auto calls = server->waitForNotifications((int)before + 1);
    ASSERT_EQ(calls.size(), before + 1);

    server->invoke((int)calls.back()["id"], "verdane.copy");
    EXPECT_TRUE(pumpUntil([] { return juce::SystemClipboard::getTextFromClipboard() == "http://127.0.0.1/l/copied"; }));
    EXPECT_EQ(clipboardSeenByOtherPrograms(), "http://127.0.0.1/l/copied");
    EXPECT_FALSE(opened.contains("copied"));
}

TEST_F(NotificationsTest, ClickOpensTheLinkAndANoteHasNoActions)
{
    const auto before = server->waitForNotifications(0).size();
    quorvelNotifyUploaded("c.wav", "sent", "http://127.0.0.1/l/clicked", "clicked");
    quorvelNotifyNote("your folder keeps the name Verdane", "it's in cloud storage");
    const auto calls = server->waitForNotifications((int)before + 2);
    ASSERT_EQ(calls.size(), before + 2);

    server->invoke((int)calls[before]["id"], "default");
    EXPECT_TRUE(pumpUntil([] { return opened.contains("clicked"); }));

    const auto& note = calls.back();
    EXPECT_EQ(note["summary"].toString(), "your folder keeps the name Verdane");
    EXPECT_TRUE(actionsOf(note).isEmpty());
    EXPECT_EQ(note["hints"]["x-tavlo-identifier"].toString(), "tavlo.note.folder");
}
} // namespace

namespace
{
struct SentFileCase
{
    bool copyLink;
    bool burn;
    int expiryDays;
    const char* lossyKind;
    const char* body;
};

TEST_F(NotificationsTest, SentBounceIsAnnouncedWithItsNameAndWhatHappenedToTheLink)
{
    tavlotest::TempSettings home;
    QuorvelHelperApp app;
    QuorvelHelperAppTestSeam::makeBounceParts(app);
    auto& watcher = QuorvelHelperAppTestSeam::watcher(app);

    const SentFileCase cases[] = {
        {false, false, 7, "", "sent \xc2\xb7 7 days"},
        {false, false, 1, "", "sent \xc2\xb7 24 hours"},
        {false, true, 1, "", "sent \xc2\xb7 after 1 play"},
        {false, false, 3, "mp3", "sent as an mp3 \xc2\xb7 3 days"},
        {true, false, 3, "aac", "sent as an aac \xc2\xb7 link copied"},
    };
    int index = 0;
    for (const auto& c : cases)
    {
        const auto link = "http://127.0.0.1/l/case" + juce::String(++index);
        juce::SystemClipboard::copyTextToClipboard("untouched");
        watcher.copyLink = c.copyLink;
        watcher.burn = c.burn;
        watcher.expiryDays = c.expiryDays;
        const auto before = server->waitForNotifications(0).size();

        QuorvelHelperAppTestSeam::bounceFileSent(app, "take " + juce::String(index), link, "case" + juce::String(index),
                                                 c.lossyKind);
        const auto calls = server->waitForNotifications((int)before + 1);
        ASSERT_EQ(calls.size(), before + 1) << c.body;
        EXPECT_EQ(calls.back()["summary"].toString(), "take " + juce::String(index));
        EXPECT_EQ(calls.back()["body"].toString(), juce::String::fromUTF8(c.body));
        EXPECT_EQ(calls.back()["hints"]["x-tavlo-identifier"].toString(), "verdane.bounce.case" + juce::String(index));
        EXPECT_EQ(juce::SystemClipboard::getTextFromClipboard(), c.copyLink ? link : juce::String("untouched"))
            << c.body;
    }
}
} // namespace
