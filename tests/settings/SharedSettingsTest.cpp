#include "helpers/TempSettings.h"

#include <SharedSettings.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sys/stat.h>
#include <vector>

using quorvel::SharedSettings;
using tavlotest::TempSettings;

namespace
{

mode_t modeOf(const juce::File& f)
{
    struct stat info
    {
    };
    ::stat(f.getFullPathName().toRawUTF8(), &info);
    return info.st_mode & 0777;
}

void setKey(juce::ApplicationProperties& store, const char* key, const juce::String& value)
{
    SharedSettings::change(store, [&](juce::PropertiesFile& s) { s.setValue(key, value); });
}

void removeKey(juce::ApplicationProperties& store, const char* key)
{
    SharedSettings::change(store, [&](juce::PropertiesFile& s) { s.removeValue(key); });
}

} // namespace

TEST(SharedSettingsLocation, FolderFollowsTheNamespaceVariable)
{
    struct Case
    {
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

    for (const char* configHome : {(const char*)nullptr, "", "relative/path"})
    {
        if (configHome == nullptr)
            ::unsetenv("XDG_CONFIG_HOME");
        else
            ::setenv("XDG_CONFIG_HOME", configHome, 1);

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
    EXPECT_EQ(modeOf(home.expectedFolder()), 0700u);

    setKey(store, "introSeen", "1");
    EXPECT_EQ(modeOf(home.expectedFile()), 0600u);
}

TEST(SharedSettingsFile, TwoProgramsOverOneFileLoseNoChangeOfEachOther)
{
    TempSettings home;
    juce::ApplicationProperties uploader, receiver;
    SharedSettings::open(uploader);
    SharedSettings::open(receiver);

    // Both have loaded the (empty) file; each change re-reads before it writes.
    setKey(receiver, "listenLaterToken", "tok");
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
    home.writeFile(other);

    ASSERT_TRUE(SharedSettings::reread(settings));
    EXPECT_EQ(settings.getAllProperties(), other);
    EXPECT_FALSE(settings.needsToBeSaved());

    // A file that cannot be read leaves the loaded copy as it was.
    home.expectedFile().replaceWithText("<PROPERTIES><VALUE name='b' val=");
    EXPECT_FALSE(SharedSettings::reread(settings));
    EXPECT_EQ(settings.getAllProperties(), other);

    // A file that is gone gives an empty copy.
    home.expectedFile().deleteFile();
    ASSERT_TRUE(SharedSettings::reread(settings));
    EXPECT_EQ(settings.getAllProperties().size(), 0);
    EXPECT_EQ(SharedSettings::loadedToken(store), "");
}
