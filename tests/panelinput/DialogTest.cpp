#include "ShownPanel.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>

using paneltest::pumpUntil;
using paneltest::runPumping;

namespace
{
// The desktop's dialogs this process runs: zenity processes whose parent we are.
juce::Array<int> ourDialogs()
{
    juce::Array<int> found;
    for (const auto& entry :
         juce::RangedDirectoryIterator(juce::File("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto pid = entry.getFile().getFileName().getIntValue();
        if (pid <= 0 || entry.getFile().getChildFile("comm").loadFileAsString().trim() != "zenity")
            continue;
        const auto stat = entry.getFile().getChildFile("stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens(stat.fromLastOccurrenceOf(")", false, false).trim(), " ", {});
        if (fields.size() > 1 && fields[1].getIntValue() == static_cast<int>(getpid()))
            found.add(pid);
    }
    return found;
}

juce::StringArray commandLineOf(int pid)
{
    juce::MemoryBlock bytes;
    juce::File("/proc/" + juce::String(pid) + "/cmdline").loadFileAsData(bytes);
    juce::StringArray arguments;
    const auto* text = static_cast<const char*>(bytes.getData());
    for (size_t start = 0; start < bytes.getSize(); start += std::strlen(text + start) + 1)
        arguments.add(juce::String::fromUTF8(text + start));
    return arguments;
}

// The shown window whose title is exactly this, as the desktop's tools find it; empty while there is none.
juce::String windowTitled(const juce::String& title)
{
    return runPumping({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"})
        .trim()
        .upToFirstOccurrenceOf("\n", false, false);
}

juce::int64 transientForOf(const juce::String& window)
{
    const auto hint = runPumping({"xprop", "-id", window, "WM_TRANSIENT_FOR"});
    return hint.fromFirstOccurrenceOf("window id # ", false, false).trim().getHexValue64();
}

// Presses a key in the dialog's window, as its user would.
void pressIn(const juce::String& window, const juce::String& key)
{
    runPumping({"xdotool", "windowfocus", "--sync", window, "key", "--clearmodifiers", key});
}
} // namespace

class DialogTest : public inputtest::ShownPanel
{
protected:
    void TearDown() override
    {
        panel->dialog.reset();
        // A killed dialog is reaped once it has ended, which the kernel's teardown of a toolkit's folder watches
        // can make take long on a busy machine; what must not happen is a dialog left behind for good.
        EXPECT_TRUE(pumpUntil([] { return ourDialogs().isEmpty(); }, 180000)) << "a dialog outlived its owner";
        ShownPanel::TearDown();
    }

    juce::int64 panelWindow() const
    {
        return static_cast<juce::int64>(
            reinterpret_cast<juce::pointer_sized_uint>(window->getPeer()->getNativeHandle()));
    }

    // Waits for the one dialog of this process to show its window with this title.
    juce::String waitForDialog(const juce::String& title)
    {
        juce::String shown;
        pumpUntil([&] { return (shown = windowTitled(title)).isNotEmpty(); }, 20000);
        return shown;
    }
};

TEST_F(DialogTest, LossyFileIsAskedAboutInTheDesktopsDialogTiedToThePanelAndYesStagesIt)
{
    struct Case
    {
        const char* fileName;
        const char* title;
    };
    for (const auto& c : {Case{"demo.mp3", "you're uploading an mp3"}, Case{"demo.M4A", "you're uploading an aac"},
                          Case{"demo.aac", "you're uploading an aac"}})
    {
        SCOPED_TRACE(c.fileName);
        const auto file = folder.getFile().getChildFile(c.fileName);
        file.replaceWithText("not really audio");
        panel->stage(file);
        EXPECT_NE(panel->staged, file) << "nothing is staged before the answer";

        const auto question = waitForDialog(c.title);
        ASSERT_TRUE(question.isNotEmpty());
        EXPECT_EQ(transientForOf(question), panelWindow());
        const auto dialogs = ourDialogs();
        ASSERT_EQ(dialogs.size(), 1);
        const auto arguments = commandLineOf(dialogs[0]);
        EXPECT_TRUE(arguments.contains("--question"));
        EXPECT_TRUE(arguments.contains("--text=it's not 2010, do you have a better quality file, or shall we just go "
                                       "with this?"))
            << arguments.joinIntoString(" | ");

        // The message thread goes on while the question is open.
        bool ran = false;
        juce::MessageManager::callAsync([&ran] { ran = true; });
        EXPECT_TRUE(pumpUntil([&] { return ran; }, 2000));

        pressIn(question, "Return");
        ASSERT_TRUE(pumpUntil([&] { return panel->staged == file; }, 20000));
        EXPECT_TRUE(panel->uploadPending) << "signed out, so the upload waits";
    }
}

TEST_F(DialogTest, NoOpensTheFileChooserTiedToThePanelShowingEveryCase)
{
    const auto file = folder.getFile().getChildFile("demo.mp3");
    file.replaceWithText("not really audio");
    panel->stage(file);
    const auto question = waitForDialog("you're uploading an mp3");
    ASSERT_TRUE(question.isNotEmpty());
    pressIn(question, "Escape");

    const auto chooser = waitForDialog("choose a bounce");
    ASSERT_TRUE(chooser.isNotEmpty());
    EXPECT_EQ(transientForOf(chooser), panelWindow());
    EXPECT_EQ(panel->staged, juce::File());
    const auto dialogs = ourDialogs();
    ASSERT_EQ(dialogs.size(), 1);
    const auto arguments = commandLineOf(dialogs[0]);
    EXPECT_TRUE(arguments.contains("--file-selection"));
    juce::String filter;
    for (const auto& argument : arguments)
        if (argument.startsWith("--file-filter="))
            filter = argument.fromFirstOccurrenceOf("|", false, false);
    const auto patterns = juce::StringArray::fromTokens(filter, " ", {});
    ASSERT_FALSE(patterns.isEmpty()) << arguments.joinIntoString(" | ");

    // The desktop's dialog matches its patterns as shell patterns, letter case included.
    const auto shown = [&patterns](const char* name)
    {
        for (const auto& pattern : patterns)
            if (pattern.isNotEmpty() && fnmatch(pattern.toRawUTF8(), name, 0) == 0)
                return true;
        return false;
    };
    for (const auto* name :
         {"LOUD MIX.WAV", "take.wav", "Take 2.Wav", "a.AIFF", "b.aif", "c.Flac", "d.MP3", "e.m4A", "f.AAC"})
        EXPECT_TRUE(shown(name)) << name;
    for (const auto* name : {"notes.txt", "mix.wav.txt", "wav", "cover.png"})
        EXPECT_FALSE(shown(name)) << name;
}

TEST_F(DialogTest, LosslessFileIsStagedWithoutAsking)
{
    const auto file = audioFile("straight.wav");
    panel->stage(file);
    EXPECT_EQ(panel->staged, file);
    EXPECT_TRUE(ourDialogs().isEmpty());
}

TEST_F(DialogTest, TheFolderChooserIsTheDesktopsDialogTiedToItsOwnerAndAnswersWithTheFolder)
{
    const auto start = folder.getFile().getChildFile("Music");
    ASSERT_TRUE(start.createDirectory());
    juce::File answer{"/not-answered"};
    panel->dialog = DesktopDialog::chooseFolder("Where should the tavlo folder live?", start, panel.get(),
                                                [&answer](const juce::File& chosen) { answer = chosen; });

    // The title is matched as a pattern, its question mark escaped.
    const auto chooser = waitForDialog("Where should the tavlo folder live\\?");
    ASSERT_TRUE(chooser.isNotEmpty());
    EXPECT_EQ(transientForOf(chooser), panelWindow());
    const auto dialogs = ourDialogs();
    ASSERT_EQ(dialogs.size(), 1);
    const auto arguments = commandLineOf(dialogs[0]);
    EXPECT_TRUE(arguments.contains("--file-selection") && arguments.contains("--directory"))
        << arguments.joinIntoString(" | ");

    // The dialog opens in the start folder; taking it as it is answers with that folder.
    pressIn(chooser, "Return");
    ASSERT_TRUE(pumpUntil([&] { return answer != juce::File("/not-answered"); }, 20000));
    EXPECT_EQ(answer, start);
}

// A file of ours left open across a start of a program (as the sign-in's listener is while a dialog is open) must
// not reach the dialog.
TEST_F(DialogTest, TheDesktopsDialogInheritsNoFilesOfOurs)
{
    const auto marker = folder.getFile().getChildFile("held-open-by-the-uploader");
    marker.replaceWithText("ours");
    const int held = ::open(marker.getFullPathName().toRawUTF8(), O_RDONLY); // not close-on-exec
    ASSERT_GE(held, 0);

    panel->dialog = DesktopDialog::chooseFolder("Where should the tavlo folder live?", folder.getFile(), panel.get(),
                                                [](const juce::File&) {});
    ASSERT_TRUE(waitForDialog("Where should the tavlo folder live\\?").isNotEmpty());
    const auto dialogs = ourDialogs();
    ASSERT_EQ(dialogs.size(), 1);
    juce::StringArray open;
    for (const auto& entry :
         juce::RangedDirectoryIterator(juce::File("/proc/" + juce::String(dialogs[0]) + "/fd"), false, "*",
                                       juce::File::findFiles | juce::File::ignoreHiddenFiles))
        open.add(entry.getFile().getLinkedTarget().getFullPathName());
    ::close(held);
    EXPECT_FALSE(open.contains(marker.getFullPathName())) << open.joinIntoString(" | ");
}
