/*
 * Puts a shell script in the browser's place and reads back what it was asked to open. The
 * constructor writes the scripts into a temporary folder and makes them reachable through PATH,
 * BROWSER, a desktop entry and mimeapps.list. Each handler run appends to text files in that
 * folder, and these files are the only channel back to the test: the queries read them afresh on
 * every call, and a file not yet written counts as no runs. The destructor ends the handlers, then
 * undoes the changes on disk.
 */
#include "BrowserCatcher.h"

#include "MessagePump.h"

#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace tavlotest
{

namespace
{
juce::File configHome()
{
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"))
        return juce::File(juce::String::fromUTF8(xdg));

    return juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".config");
}
} // namespace

BrowserCatcher::BrowserCatcher(Mode mode) : folder(juce::File::createTempFile("browser"))
{
    folder.createDirectory();
    const auto log = folder.getChildFile("opened.txt");
    const auto handler = folder.getChildFile("handler.sh");

    juce::String script;
    // The address is written last, so once opened() shows it, the group and socket lines of that
    // run are already there. Field 5 of the stat line is the process group: "412 (handler.sh) S
    // 400 412" gives 412. Splitting at spaces works because the script's name has none.
    script << "#!/bin/sh\n"
           << "cut -d' ' -f5 /proc/$$/stat >> '" << groupsFile().getFullPathName() << "'\n"
           << "for fd in /proc/$$/fd/*; do readlink \"$fd\"; done | grep -c '^socket:' >> '"
           << folder.getChildFile("sockets.txt").getFullPathName() << "'\n"
           << "printf '%s\\n' \"$1\" >> '" << log.getFullPathName() << "'\n";

    // A profile per shell process keeps two addresses opened at once from sharing one.
    if (mode == Mode::headlessChromium)
        script << "profile='" << folder.getFullPathName() << "'/profile-$$\n"
               << "chromium --headless --no-sandbox --disable-gpu --disable-quic --disable-background-networking"
               << " --disable-component-update --disable-sync --no-first-run --user-data-dir=\"$profile\""
               << " --virtual-time-budget=5000 --dump-dom \"$1\" >/dev/null 2>&1\n"
               << "rm -rf \"$profile\"\n";
    if (mode == Mode::refusing)
        script << "exit 4\n";

    // The line ends must be plain "\n": a carriage return after "/bin/sh" would become part of the
    // interpreter's name and the script would not start.
    handler.replaceWithText(script, false, false, "\n");
    handler.setExecutePermission(true);

    // xdg-open itself is a chain of shell scripts that a loaded machine takes many seconds to get through; the
    // opener the program starts is this stand-in for it, which hands the address to the handler at once.
    const auto bin = folder.getChildFile("bin");
    bin.createDirectory();
    const auto opener = bin.getChildFile("xdg-open");
    // With exec the handler keeps the opener's process and group, and its exit status, such as the
    // 4 of the refusing mode, is the opener's own.
    opener.replaceWithText("#!/bin/sh\nexec '" + handler.getFullPathName() + "' \"$1\"\n", false, false, "\n");
    opener.setExecutePermission(true);
    // The old PATH stays behind the new folder because the handler still needs cut, grep and
    // readlink from it.
    environment.push_back(std::make_unique<ScopedEnvironment>(
        "PATH", bin.getFullPathName() + ":" + juce::SystemStats::getEnvironmentVariable("PATH", "/usr/bin:/bin")));

    const auto applications = folder.getChildFile("data/applications");
    applications.createDirectory();
    applications.getChildFile("tavlo-test-browser.desktop")
        .replaceWithText(
            "[Desktop Entry]\nType=Application\nName=Tavlo test browser\nExec=" + handler.getFullPathName() +
                " %u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n",
            false, false, "\n");

    mimeApps = configHome().getChildFile("mimeapps.list");
    // Read before the file is overwritten below. The flag tells an empty file, which is written
    // back, from an absent one, which is deleted again.
    hadMimeApps = mimeApps.existsAsFile();
    previousMimeApps = hadMimeApps ? mimeApps.loadFileAsString() : juce::String();
    mimeApps.getParentDirectory().createDirectory();
    mimeApps.replaceWithText("[Default Applications]\n"
                             "x-scheme-handler/http=tavlo-test-browser.desktop\n"
                             "x-scheme-handler/https=tavlo-test-browser.desktop\n",
                             false, false, "\n");

    environment.push_back(std::make_unique<ScopedEnvironment>("BROWSER", handler.getFullPathName()));
    environment.push_back(
        std::make_unique<ScopedEnvironment>("XDG_DATA_HOME", folder.getChildFile("data").getFullPathName()));
    environment.push_back(std::make_unique<ScopedEnvironment>("XDG_CURRENT_DESKTOP", juce::String("X-Generic")));
}

// The groups must be read before the folder that lists them is deleted. Group 0 would mean the
// test's own group and 1 every process it may signal, so both are passed over.
BrowserCatcher::~BrowserCatcher()
{
    // A browser still running belongs to the test that is ending: end every process group the handler ran in
    // (the launcher starts each opener in a process group of its own), so nothing outlives the test.
    for (const auto group : processGroups())
        if (group > 1 && group != ::getpgrp())
            ::killpg(group, SIGKILL);

    if (hadMimeApps)
        mimeApps.replaceWithText(previousMimeApps, false, false, "\n");
    else
        mimeApps.deleteFile();

    folder.deleteRecursively();
}

juce::File BrowserCatcher::groupsFile() const
{
    return folder.getChildFile("groups.txt");
}

std::vector<pid_t> BrowserCatcher::processGroups() const
{
    juce::StringArray lines;
    lines.addLines(groupsFile().loadFileAsString());
    lines.removeEmptyStrings();
    std::vector<pid_t> groups;

    for (const auto& line : lines)
        groups.push_back(static_cast<pid_t>(line.getIntValue()));

    return groups;
}

juce::StringArray BrowserCatcher::opened() const
{
    juce::StringArray lines;
    lines.addLines(folder.getChildFile("opened.txt").loadFileAsString());
    lines.removeEmptyStrings();
    return lines;
}

// Counts from the catcher's construction, not from this call: after one earlier address, waiting
// for the next takes a count of 2.
bool BrowserCatcher::waitForOpened(int count, int timeoutMs) const
{
    return pumpUntil([this, count] { return opened().size() >= count; }, timeoutMs);
}

int BrowserCatcher::socketsInherited() const
{
    juce::StringArray counts;
    counts.addLines(folder.getChildFile("sockets.txt").loadFileAsString());
    // One line per handler run, so runs that found 0, 2 and 1 sockets give 3.
    int total = 0;

    for (auto& count : counts)
        total += count.getIntValue();

    return total;
}

} // namespace tavlotest
