#include "DesktopDialog.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace
{
using quorvel::Subprocess;

constexpr const char* dialogProgram = "zenity";
// A chosen path, or nothing: far more than the dialog ever writes.
constexpr size_t maxAnswerBytes = 64 * 1024;
// How often the dialog's process is looked at; an answer is taken within this time.
constexpr int pollMs = 40;
// How often dialogs that were closed unanswered are looked at, until each has ended and is reaped.
constexpr int reapMs = 200;

// Dialogs closed unanswered. A killed toolkit can take seconds to end on a busy machine (the kernel's teardown of
// its folder watches): each is kept here until it has ended, so it is reaped rather than left as a zombie, and the
// message thread never waits for it. Made once and kept for the process's life, like the timers' own thread.
class EndingDialogs : private juce::Timer
{
public:
    static void adopt(std::unique_ptr<Subprocess::Child> killed)
    {
        static auto* const ending = new EndingDialogs();
        ending->processes.push_back(std::move(killed));
        ending->startTimer(reapMs);
    }

private:
    void timerCallback() override
    {
        processes.erase(
            std::remove_if(processes.begin(), processes.end(), [](const auto& process) { return process->ended(); }),
            processes.end());
        if (processes.empty())
            stopTimer();
    }

    std::vector<std::unique_ptr<Subprocess::Child>> processes;
};

// A connection of our own to the display, kept for the process's life, for tying dialogs to their owner.
Display* connection()
{
    static Display* const display = XOpenDisplay(nullptr);
    return display;
}

// The X window of the component's top-level window, for the dialog to be transient for; 0 when not shown.
unsigned long windowIdOf(juce::Component* owner)
{
    if (owner == nullptr)
        return 0;
    auto* peer = owner->getPeer();
    if (peer == nullptr || !owner->isShowing())
        return 0;
    return static_cast<unsigned long>(reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle()));
}

std::vector<unsigned char> propertyOf(Display* display, Window window, const char* name, Atom type)
{
    std::vector<unsigned char> bytes;
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False, type, &actualType,
                           &format, &count, &remaining, &data) == Success &&
        data != nullptr && format == 32)
    {
        const auto* begin = reinterpret_cast<const unsigned char*>(data);
        bytes.assign(begin, begin + count * sizeof(long));
    }
    if (data != nullptr)
        XFree(data);
    return bytes;
}

// The managed top-level windows: the window manager's client list, or the root's children without one.
std::vector<Window> topLevelWindows(Display* display)
{
    const auto root = DefaultRootWindow(display);
    const auto list = propertyOf(display, root, "_NET_CLIENT_LIST", XA_WINDOW);
    if (!list.empty())
    {
        const auto* ids = reinterpret_cast<const long*>(list.data());
        return {ids, ids + list.size() / sizeof(long)};
    }
    Window rootReturn = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    std::vector<Window> windows;
    if (XQueryTree(display, root, &rootReturn, &parent, &children, &count) != 0 && children != nullptr)
    {
        windows.assign(children, children + count);
        XFree(children);
    }
    return windows;
}

// The dialog program's full path, found on the PATH once; empty when it is not installed.
const juce::String& dialogProgramPath()
{
    static const juce::String path = []
    {
        const auto* searched = std::getenv("PATH");
        for (const auto& folder : juce::StringArray::fromTokens(searched != nullptr ? searched : "", ":", ""))
        {
            const auto candidate = folder + "/" + dialogProgram;
            if (folder.isNotEmpty() && ::access(candidate.toRawUTF8(), X_OK) == 0)
                return candidate;
        }
        return juce::String();
    }();
    return path;
}

// Whether the process is a child of ours: a dialog we run.
bool isOurChild(long processId)
{
    const auto stat = juce::File("/proc/" + juce::String(processId) + "/stat").loadFileAsString();
    const auto fields = juce::StringArray::fromTokens(stat.fromLastOccurrenceOf(")", false, false).trim(), " ", {});
    return fields.size() > 1 && fields[1].getLargeIntValue() == static_cast<juce::int64>(getpid());
}

// Makes the shown windows of our dialogs transient for the owner: the desktop's file chooser does not take
// the owner from its command line. Returns whether a dialog's window was found.
bool tieDialogWindowsTo(unsigned long owner)
{
    auto* display = connection();
    if (display == nullptr || owner == 0)
        return false;
    bool found = false;
    for (const auto window : topLevelWindows(display))
    {
        const auto pid = propertyOf(display, window, "_NET_WM_PID", XA_CARDINAL);
        XWindowAttributes attributes{};
        if (pid.size() < sizeof(long) || !isOurChild(*reinterpret_cast<const long*>(pid.data())) ||
            XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable)
            continue;
        Window current = 0;
        if (XGetTransientForHint(display, window, &current) == 0 || current != owner)
            XSetTransientForHint(display, window, owner);
        found = true;
    }
    XFlush(display);
    return found;
}

// The file dialog writes the chosen path and a line end (a path may itself end in spaces); a cancel or anything
// that is not an absolute path is no choice.
std::function<void(int, const juce::String&)> pathFromDialog(std::function<void(juce::File)> chosen)
{
    return [chosen = std::move(chosen)](int exitCode, const juce::String& output)
    {
        const auto path = output.trimCharactersAtEnd("\r\n");
        chosen(exitCode == 0 && juce::File::isAbsolutePath(path) ? juce::File(path) : juce::File());
    };
}
} // namespace

DesktopDialog::DesktopDialog(juce::StringArray command, juce::Component* owner, Finished whenFinished)
    : finished(std::move(whenFinished)), ownerWindow(windowIdOf(owner))
{
    command.set(0, dialogProgramPath());
    if (ownerWindow != 0)
        command.add("--attach=" + juce::String(static_cast<juce::uint64>(ownerWindow)));
    child = Subprocess::start(command, maxAnswerBytes);
    if (child == nullptr)
    {
        // Answered on the message thread like every other answer, never from inside the asking call.
        lifetime.post([callback = finished] { callback(-1, {}); });
        finished = nullptr;
        return;
    }
    startTimer(pollMs);
}

DesktopDialog::~DesktopDialog()
{
    stopTimer();
    if (child != nullptr && !child->ended())
    {
        child->kill();
        if (!child->ended())
            EndingDialogs::adopt(std::move(child));
    }
}

bool DesktopDialog::available()
{
    return dialogProgramPath().isNotEmpty();
}

void DesktopDialog::timerCallback()
{
    if (!child->ended())
    {
        if (!tied)
            tied = tieDialogWindowsTo(ownerWindow);
        return;
    }
    stopTimer();
    const auto output = child->output();
    const auto exitCode = child->exitCode();
    // The callback may destroy this object: take it out first.
    auto callback = std::move(finished);
    finished = nullptr;
    if (callback)
        callback(exitCode, output);
}

std::unique_ptr<DesktopDialog> DesktopDialog::askYesNo(const juce::String& title, const juce::String& message,
                                                       juce::Component* owner, std::function<void(bool)> answer)
{
    if (!available())
    {
        std::unique_ptr<DesktopDialog> dialog(new DesktopDialog());
        juce::NativeMessageBox::showYesNoBox(
            juce::MessageBoxIconType::NoIcon, title, message, owner,
            juce::ModalCallbackFunction::create(dialog->lifetime.guard([answer](int result) { answer(result != 0); })));
        return dialog;
    }
    juce::StringArray command{dialogProgram, "--question",       "--modal",
                              "--no-markup", "--title=" + title, "--text=" + message};
    return std::unique_ptr<DesktopDialog>(
        new DesktopDialog(command, owner, [answer](int exitCode, const juce::String&) { answer(exitCode == 0); }));
}

std::unique_ptr<DesktopDialog> DesktopDialog::chooseFile(const juce::String& title, const juce::File& startFolder,
                                                         const juce::StringArray& patterns, juce::Component* owner,
                                                         std::function<void(juce::File)> chosen)
{
    if (!available())
    {
        // The toolkit's filter knows no character classes: each pattern goes in both cases.
        juce::StringArray bothCases;
        for (const auto& pattern : patterns)
            bothCases.addArray({pattern.toLowerCase(), pattern.toUpperCase()});
        return toolkitChooser(title, startFolder, bothCases.joinIntoString(";"),
                              juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              std::move(chosen));
    }
    juce::StringArray anyCase;
    for (const auto& pattern : patterns)
        anyCase.add(anyCasePattern(pattern));
    juce::StringArray command{dialogProgram, "--file-selection", "--modal", "--title=" + title,
                              "--file-filter=" + title + " | " + anyCase.joinIntoString(" ")};
    if (startFolder.isDirectory())
        command.add("--filename=" + startFolder.getFullPathName() + "/");
    return std::unique_ptr<DesktopDialog>(new DesktopDialog(command, owner, pathFromDialog(std::move(chosen))));
}

std::unique_ptr<DesktopDialog> DesktopDialog::chooseFolder(const juce::String& title, const juce::File& startFolder,
                                                           juce::Component* owner,
                                                           std::function<void(juce::File)> chosen)
{
    if (!available())
        return toolkitChooser(title, startFolder, {},
                              juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                              std::move(chosen));
    juce::StringArray command{dialogProgram, "--file-selection", "--directory", "--modal", "--title=" + title};
    if (startFolder.isDirectory())
        command.add("--filename=" + startFolder.getFullPathName() + "/");
    return std::unique_ptr<DesktopDialog>(new DesktopDialog(command, owner, pathFromDialog(std::move(chosen))));
}

std::unique_ptr<DesktopDialog> DesktopDialog::toolkitChooser(const juce::String& title, const juce::File& startFolder,
                                                             const juce::String& patterns, int flags,
                                                             std::function<void(juce::File)> chosen)
{
    std::unique_ptr<DesktopDialog> dialog(new DesktopDialog());
    dialog->chooser = std::make_unique<juce::FileChooser>(title, startFolder, patterns, true);
    dialog->chooser->launchAsync(flags,
                                 dialog->lifetime.guard([chosen = std::move(chosen)](const juce::FileChooser& shown)
                                                        { chosen(shown.getResult()); }));
    return dialog;
}

juce::String DesktopDialog::anyCasePattern(const juce::String& pattern)
{
    juce::String result;
    for (const auto character : pattern)
    {
        const auto lower = juce::CharacterFunctions::toLowerCase(character);
        const auto upper = juce::CharacterFunctions::toUpperCase(character);
        if (lower == upper)
            result << juce::String::charToString(character);
        else
            result << "[" << juce::String::charToString(lower) << juce::String::charToString(upper) << "]";
    }
    return result;
}
