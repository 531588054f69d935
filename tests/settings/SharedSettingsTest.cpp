/*
 * Exercises the settings file that several programs share: where it lives, who may read it, and
 * whether concurrent changes survive. The tests write through setKey and removeKey, then read the
 * file back through TempSettings, so what counts is the content on disk rather than a store's
 * loaded copy. Races are staged with real processes: a Writer starts this same binary on the
 * disabled writer test, both sides open the settings, and creating the `go` file releases them. A
 * TempSettings has to be in place before a child starts, because the child takes its environment
 * from this process.
 */
#include "helpers/ChildProcessEnd.h"
#include "helpers/ScopedEnvironment.h"
#include "helpers/TempSettings.h"

#include <SharedSettings.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using quorvel::SharedSettings;
using tavlotest::TempSettings;

namespace
{

mode_t modeOf(const juce::File& f)
{
    // Zeroed first because the result of stat goes unchecked: for a file that does not exist the
    // mode reads 0, which equals none of the modes the tests expect.
    struct stat info
    {
    };
    ::stat(f.getFullPathName().toRawUTF8(), &info);
    // Drops the file type bits, so a regular file's octal 0100600 compares as 0600.
    return info.st_mode & 0777;
}

// Goes through SharedSettings::change instead of calling setValue on the store directly, since the
// re-read and write around the callback are what the tests are about.
void setKey(juce::ApplicationProperties& store, const char* key, const juce::String& value)
{
    SharedSettings::change(store, [&](juce::PropertiesFile& s) { s.setValue(key, value); });
}

void removeKey(juce::ApplicationProperties& store, const char* key)
{
    SharedSettings::change(store, [&](juce::PropertiesFile& s) { s.removeValue(key); });
}

juce::String environment(const char* name)
{
    return juce::SystemStats::getEnvironmentVariable(name, {});
}

/** Another program changing the shared file: this test binary run as SharedSettingsWriter (below), which
    waits for `go` to exist, then makes `changes` change operations, each setting the key <prefix><n> to a
    value of `valueBytes` characters. */
struct Writer
{
    // The child receives its orders through the environment it inherits, so the four variables
    // must be set before process.start.
    Writer(const juce::String& prefix, int changes, int valueBytes, const juce::File& go)
    {
        tavlotest::ScopedEnvironment p("TAVLO_WRITER_PREFIX", prefix);
        tavlotest::ScopedEnvironment c("TAVLO_WRITER_CHANGES", juce::String(changes));
        tavlotest::ScopedEnvironment v("TAVLO_WRITER_VALUE_BYTES", juce::String(valueBytes));
        tavlotest::ScopedEnvironment g("TAVLO_WRITER_GO", go.getFullPathName());
        // The writer test is disabled, hence the first flag. The filter keeps the child to that
        // one test; without it the child would run the whole suite and start further children of
        // its own.
        started = process.start({juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName(),
                                 "--gtest_also_run_disabled_tests", "--gtest_filter=SharedSettingsWriter.*",
                                 "--gtest_color=no"});
    }

    // Reached with the child still running when an ASSERT leaves the test early; left alone, the
    // child could go on waiting for `go` or writing to the file.
    ~Writer()
    {
        if (started && process.isRunning())
            tavlotest::endAndReap(process);
    }

    // False both for a child that did not start and for one that outlasts the timeout.
    bool finished(int timeoutMs) { return started && process.waitForProcessToFinish(timeoutMs); }

    juce::ChildProcess process;
    bool started = false;
};

// Matches the temporary files of a save but not Quorvel.settings itself, which lacks the "_temp"
// part.
juce::Array<juce::File> temporariesIn(const juce::File& folder)
{
    return folder.findChildFiles(juce::File::findFiles, false, "Quorvel_temp*.settings");
}

} // namespace

TEST(SharedSettingsLocation, FolderFollowsTheNamespaceVariable)
{
    struct Case
    {
        // An unset variable and an empty one differ: unset gives the plain folder name, while
        // empty still adds the dash, as in "PalisorAudio-".
        std::optional<juce::String> settingsNamespace;
        const char* folderName;
    };

    const std::vector<Case> cases{
        {std::nullopt, "PalisorAudio"},
        {juce::String(), "PalisorAudio-"},
        {juce::String("beta"), "PalisorAudio-beta"},
    };

    for (const auto& c : cases)
    {
        TempSettings home(c.settingsNamespace);
        EXPECT_EQ(home.expectedFolder().getFileName(), c.folderName);
        EXPECT_EQ(SharedSettings::file(), home.expectedFile());

        juce::ApplicationProperties store;
        SharedSettings::open(store);
        EXPECT_EQ(store.getUserSettings()->getFile(), home.expectedFile()) << c.folderName;

        setKey(store, "listenLaterToken", "secret");
        EXPECT_EQ(home.readFile()["listenLaterToken"], "secret") << c.folderName;
        EXPECT_EQ(modeOf(home.expectedFile()), 0600u) << c.folderName;
        EXPECT_EQ(modeOf(home.expectedFolder()), 0700u) << c.folderName;
    }
}

TEST(SharedSettingsLocation, ConfigHomeDefaultsToDotConfigUnderHome)
{
    TempSettings home;
    const auto fakeHome = home.configHome().getChildFile("user");
    const auto oldHome = juce::String::fromUTF8(std::getenv("HOME"));
    ::setenv("HOME", fakeHome.getFullPathName().toRawUTF8(), 1);

    // Unset, empty and relative values must all fall back to .config under HOME. The cast gives
    // the list a single element type; a bare nullptr would not deduce.
    for (const char* configHome : {(const char*)nullptr, "", "relative/path"})
    {
        if (configHome == nullptr)
            ::unsetenv("XDG_CONFIG_HOME");
        else
            ::setenv("XDG_CONFIG_HOME", configHome, 1);

        // EXPECT rather than ASSERT, because a fatal failure would return before HOME is put back
        // and leave later tests with the fake one.
        EXPECT_EQ(SharedSettings::file(), fakeHome.getChildFile(".config/PalisorAudio/Quorvel.settings"))
            << (configHome == nullptr ? "unset" : configHome);
    }

    ::setenv("HOME", oldHome.toRawUTF8(), 1);
}

TEST(SharedSettingsFile, AnExistingOpenFolderIsMadePrivate)
{
    TempSettings home;
    home.writeFile({});
    ::chmod(home.expectedFolder().getFullPathName().toRawUTF8(), 0755);
    ::chmod(home.expectedFile().getFullPathName().toRawUTF8(), 0644);

    juce::ApplicationProperties store;
    SharedSettings::open(store);
    // Opening alone has to tighten the folder; the file's own mode is checked only after a change
    // has written it.
    EXPECT_EQ(modeOf(home.expectedFolder()), 0700u);

    setKey(store, "introSeen", "1");
    EXPECT_EQ(modeOf(home.expectedFile()), 0600u);
}

/** Collects what the code under test logs. */
struct LogCatcher : juce::Logger
{
    // JUCE keeps just the pointer and does not own the logger, so the destructor must clear it
    // before this object goes.
    LogCatcher() { juce::Logger::setCurrentLogger(this); }
    ~LogCatcher() override { juce::Logger::setCurrentLogger(nullptr); }
    void logMessage(const juce::String& message) override { lines.add(message); }
    juce::StringArray lines;
};

// A folder of another user, reached directly or through a link, never holds the token: nothing is written
// there (neither the file nor its lock), and the log says why.
TEST(SharedSettingsFile, AFolderOfAnotherUserIsRefusedWithTheReasonLogged)
{
    constexpr uid_t nobody = 65534;
    struct Case
    {
        const char* name;
        bool throughLink;
    };
    for (const auto& c : {Case{"the folder itself", false}, Case{"a link to it", true}})
    {
        TempSettings home;
        const auto others = home.configHome().getChildFile("someone else");
        const auto folder = home.expectedFolder();
        // Where a write would really land. In the link case `folder` is only the link, so
        // ownership is changed on, and stray files are looked for in, its target.
        const auto real = c.throughLink ? others : folder;
        ASSERT_TRUE(real.createDirectory()) << c.name;
        // Giving a folder to another user takes root privileges; without them the test stops here.
        ASSERT_EQ(::chown(real.getFullPathName().toRawUTF8(), nobody, nobody), 0) << c.name;
        if (c.throughLink)
        {
            ASSERT_TRUE(others.createSymbolicLink(folder, true)) << c.name;
        }

        LogCatcher log;
        juce::ApplicationProperties store;
        SharedSettings::open(store);
        setKey(store, SharedSettings::tokenKey, "secret");
        // Closing saves changes still pending, so a write put off until then is caught by the
        // search below too.
        store.closeFiles();

        // Hidden files are included in this search, so a lock file with a leading dot would also
        // be found.
        const auto written = real.findChildFiles(juce::File::findFiles, false);
        EXPECT_TRUE(written.isEmpty()) << c.name << ": " << written[0].getFullPathName();
        // The message names the path the settings use, which in the link case is the link and not
        // its target.
        EXPECT_TRUE(log.lines.contains("settings: not storing anything in " + folder.getFullPathName() +
                                       " - it belongs to another user (uid 65534)"))
            << c.name << ": " << log.lines.joinIntoString("\n");
    }
}

TEST(SharedSettingsFile, TwoProgramsOverOneFileLoseNoChangeOfEachOther)
{
    TempSettings home;
    juce::ApplicationProperties uploader, receiver;
    SharedSettings::open(uploader);
    SharedSettings::open(receiver);

    // Both have loaded the (empty) file; each change re-reads before it writes.
    setKey(receiver, "listenLaterToken", "tok");
    // The uploader loaded the file before "tok" was in it. Saving that copy as it stood would
    // leave only bounceFolder in the file.
    setKey(uploader, "bounceFolder", "/music/tavlo");
    setKey(receiver, "introSeen", "1");

    auto values = home.readFile();
    EXPECT_EQ(values["listenLaterToken"], "tok");
    EXPECT_EQ(values["bounceFolder"], "/music/tavlo");
    EXPECT_EQ(values["introSeen"], "1");

    // A key one program removed is not written back by the other's next change...
    removeKey(receiver, "listenLaterToken");
    EXPECT_TRUE(uploader.getUserSettings()->containsKey("listenLaterToken")); // stale until re-read
    setKey(uploader, "helperWinX", "40");
    values = home.readFile();
    EXPECT_FALSE(values.containsKey("listenLaterToken"));
    EXPECT_EQ(values["helperWinX"], "40");

    // ...and is gone from its loaded copy after that re-read.
    EXPECT_FALSE(uploader.getUserSettings()->containsKey("listenLaterToken"));
    EXPECT_EQ(SharedSettings::rereadToken(receiver), "");
}

TEST(SharedSettingsFile, AKeyGoneFromTheFileIsGoneFromAStoreOpenedWhileItWasThere)
{
    // The store is opened on a file that already holds the token, as when a program starts signed in.
    struct Case
    {
        const char* name;
        std::function<void(juce::ApplicationProperties&, TempSettings&)> removeToken;
    };

    const std::vector<Case> cases{
        {"removed by this store", [](auto& store, auto&) { removeKey(store, "listenLaterToken"); }},
        {"removed by another program",
         [](auto& store, auto& home)
         {
             home.writeFile({});
             // A loaded copy does not notice a change on disk by itself, so this case re-reads
             // explicitly; the other case gets its re-read from change.
             SharedSettings::reread(*store.getUserSettings());
         }},
    };

    for (const auto& c : cases)
    {
        TempSettings home;
        juce::StringPairArray values;
        values.set("listenLaterToken", "started-with");
        home.writeFile(values);

        juce::ApplicationProperties store;
        SharedSettings::open(store);
        ASSERT_EQ(SharedSettings::loadedToken(store), "started-with") << c.name;

        c.removeToken(store, home);
        // Asked before rereadToken, which could itself refresh the loaded copy and hide a stale
        // token.
        EXPECT_EQ(SharedSettings::loadedToken(store), "") << c.name;
        EXPECT_EQ(SharedSettings::rereadToken(store), "") << c.name;
        EXPECT_FALSE(store.getUserSettings()->containsKey("listenLaterToken")) << c.name;
        EXPECT_FALSE(home.readFile().containsKey("listenLaterToken")) << c.name;
    }
}

// Run by the tests below as a second program; never on its own.
TEST(SharedSettingsWriter, DISABLED_ChangesTheFileWhenToldToGo)
{
    const auto prefix = environment("TAVLO_WRITER_PREFIX");
    const juce::File go(environment("TAVLO_WRITER_GO"));
    // Stops a run that was not started by a Writer, for instance when someone enables all disabled
    // tests by hand.
    ASSERT_TRUE(prefix.isNotEmpty());
    const auto value = juce::String::repeatedString("v", environment("TAVLO_WRITER_VALUE_BYTES").getIntValue());

    juce::ApplicationProperties store;
    // Opened before the wait, so start-up time stays out of the race and the loaded copy is
    // already old once the other program writes.
    SharedSettings::open(store);

    const auto giveUpAt = juce::Time::getMillisecondCounter() + 60000u;
    while (!go.exists())
    {
        // Bounds the wait to a minute, so a child whose parent died does not linger.
        ASSERT_LT(juce::Time::getMillisecondCounter(), giveUpAt) << "never told to go";
        juce::Thread::sleep(1);
    }

    for (int i = 0, changes = environment("TAVLO_WRITER_CHANGES").getIntValue(); i < changes; ++i)
        setKey(store, (prefix + juce::String(i)).toRawUTF8(), value);
}

TEST(SharedSettingsFile, TwoProgramsChangingTheFileAtOnceLoseNothing)
{
    TempSettings home;
    const auto go = home.configHome().getChildFile("go");
    constexpr int changes = 1000;
    // The prefixes keep the two key sets apart, first0 to first999 and second0 to second999, so a
    // key absent at the end can only be a lost change and not an overwritten one.
    Writer first("first", changes, 1, go), second("second", changes, 1, go);
    ASSERT_TRUE(first.started && second.started);
    // A child that is slow to start finds `go` already there and begins at once, so no further
    // handshake is needed.
    go.create();

    ASSERT_TRUE(first.finished(300000));
    ASSERT_TRUE(second.finished(300000));
    // A failed assertion inside the child shows up here as a non-zero exit code, with its output
    // as the explanation.
    EXPECT_EQ(first.process.getExitCode(), 0u) << first.process.readAllProcessOutput();
    EXPECT_EQ(second.process.getExitCode(), 0u) << second.process.readAllProcessOutput();

    const auto values = home.readFile();
    juce::StringArray lost;

    for (const char* prefix : {"first", "second"})
        for (int i = 0; i < changes; ++i)
            if (!values.containsKey(prefix + juce::String(i)))
                lost.add(prefix + juce::String(i));

    EXPECT_TRUE(lost.isEmpty()) << lost.size() << " changes lost, among them " << lost[0];
    EXPECT_TRUE(temporariesIn(home.expectedFolder()).isEmpty());
}

TEST(SharedSettingsFile, ASaveKilledMidwayLeavesOnlyAPrivateCopyThatTheNextSaveRemoves)
{
    TempSettings home;
    juce::ApplicationProperties store;
    SharedSettings::open(store);
    setKey(store, "listenLaterToken", "secret");

    // A large value keeps the other program's temporary file on disk long enough to be seen.
    const auto go = home.configHome().getChildFile("go");
    // One change of 67,108,864 characters, which still fits the int parameter.
    Writer writer("big", 1, 64 * 1024 * 1024, go);
    ASSERT_TRUE(writer.started);
    go.create();

    juce::Array<juce::File> temporaries;
    const auto giveUpAt = juce::Time::getMillisecondCounter() + 60000u;

    // Polls without sleeping so as not to miss a short-lived file. It ends when a temporary is
    // seen, when the writer has exited, or after a minute.
    while (temporaries.isEmpty() && writer.process.isRunning() && juce::Time::getMillisecondCounter() < giveUpAt)
        temporaries = temporariesIn(home.expectedFolder());

    ASSERT_FALSE(temporaries.isEmpty()) << "the save's temporary file was never seen";
    EXPECT_EQ(modeOf(temporaries[0]), 0600u);
    writer.process.kill(); // if it is still running, its save ends midway
    // Waits for the killed child to be gone, so its save cannot overlap the next one.
    writer.finished(10000);

    // One more stray, as an older save might have left it.
    home.expectedFolder().getChildFile("Quorvel_temp1a2b3c.settings").replaceWithText("<PROPERTIES/>");
    // Changes an unrelated key: any save has to clear the strays, and the token must come through
    // it untouched.
    setKey(store, "introSeen", "1");
    EXPECT_TRUE(temporariesIn(home.expectedFolder()).isEmpty());
    EXPECT_EQ(home.readFile()["listenLaterToken"], "secret");
}

TEST(SharedSettingsFile, RereadHoldsExactlyWhatTheFileHolds)
{
    TempSettings home;
    juce::ApplicationProperties store;
    SharedSettings::open(store);
    auto& settings = *store.getUserSettings();
    setKey(store, "a", "1");
    setKey(store, "b", "2");

    juce::StringPairArray other;
    other.set("b", "3");
    other.set("c", "4");
    // The store holds a=1 and b=2, the file now b=3 and c=4. A re-read must replace rather than
    // merge: a disappears, b becomes 3 and c arrives.
    home.writeFile(other);

    ASSERT_TRUE(SharedSettings::reread(settings));
    EXPECT_EQ(settings.getAllProperties(), other);
    // A copy marked as changed by the re-read would be saved again later and could overwrite
    // another program's newer values.
    EXPECT_FALSE(settings.needsToBeSaved());

    // A file that cannot be read leaves the loaded copy as it was.
    home.expectedFile().replaceWithText("<PROPERTIES><VALUE name='b' val=");
    EXPECT_FALSE(SharedSettings::reread(settings));
    EXPECT_EQ(settings.getAllProperties(), other);

    // A file that is gone gives an empty copy.
    home.expectedFile().deleteFile();
    // An absent file counts as a successful read of nothing, unlike the unparsable one above,
    // which returns false and changes nothing.
    ASSERT_TRUE(SharedSettings::reread(settings));
    EXPECT_EQ(settings.getAllProperties().size(), 0);
    EXPECT_EQ(SharedSettings::loadedToken(store), "");
}

// The uploader's login-item step, run from an installed location and told by "uploader-login-carry" to register
// again and again, beside another program changing the file: neither loses a change of the other's.
TEST(SharedSettingsFile, LoginItemBesideAnotherWriterLosesNoChange)
{
    TempSettings home;
    const auto go = home.configHome().getChildFile("go");
    const auto installedHome = home.configHome().getChildFile("installed home");
    const auto installed = installedHome.getChildFile(".local/bin/Tavlo Uploader");
    ASSERT_TRUE(installed.getParentDirectory().createDirectory());
    ASSERT_TRUE(juce::File(TAVLO_LOGIN_ITEM_DRIVER).copyFileTo(installed));
    ASSERT_TRUE(installed.setExecutePermission(true));

    constexpr int changes = 300;
    Writer writer("other", changes, 1, go);
    juce::ChildProcess loginItem;
    {
        // Scoped to this block so that only the login-item program sees the other HOME; the writer
        // was started before it.
        tavlotest::ScopedEnvironment homeVariable("HOME", installedHome.getFullPathName());
        tavlotest::ScopedEnvironment goVariable("LOGIN_DRIVER_GO", go.getFullPathName());
        tavlotest::ScopedEnvironment runsVariable("LOGIN_DRIVER_RUNS", juce::String(changes));
        // Passed as an array because the path contains spaces, at which a single command string
        // would be split.
        ASSERT_TRUE(loginItem.start(juce::StringArray{installed.getFullPathName()}));
    }
    ASSERT_TRUE(writer.started);
    go.create();

    ASSERT_TRUE(writer.finished(300000));
    ASSERT_TRUE(loginItem.waitForProcessToFinish(300000));
    EXPECT_EQ(writer.process.getExitCode(), 0u) << writer.process.readAllProcessOutput();
    EXPECT_EQ(loginItem.getExitCode(), 0u) << loginItem.readAllProcessOutput();

    const auto values = home.readFile();
    juce::StringArray lost;
    for (int i = 0; i < changes; ++i)
        if (!values.containsKey("other" + juce::String(i)))
            lost.add("other" + juce::String(i));
    EXPECT_TRUE(lost.isEmpty()) << lost.size() << " changes lost, among them " << lost[0];
    // The login item's side of the check: its own key must have survived the writer's 300 changes.
    EXPECT_EQ(values["helperLoginItemDone2"], "1");
    EXPECT_TRUE(home.configHome().getChildFile("autostart/tavlo-uploader.desktop").existsAsFile());
    EXPECT_TRUE(temporariesIn(home.expectedFolder()).isEmpty());
}
