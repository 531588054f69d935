#include "DesktopDialog.h"

namespace
{
constexpr const char* dialogProgram = "zenity";
// How often the dialog's process is looked at; an answer is taken within this time.
constexpr int pollMs = 40;

// The X window of the component's top-level window, for the dialog to be transient for.
juce::String windowIdOf(juce::Component* owner)
{
    if (owner == nullptr)
        return {};
    auto* peer = owner->getPeer();
    if (peer == nullptr || !owner->isShowing())
        return {};
    return juce::String(static_cast<juce::uint64>(reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle())));
}
} // namespace

DesktopDialog::DesktopDialog(juce::StringArray command, juce::Component* owner, Finished whenFinished)
    : finished(std::move(whenFinished))
{
    const auto windowId = windowIdOf(owner);
    if (windowId.isNotEmpty())
        command.add("--attach=" + windowId);
    if (!child.start(command, juce::ChildProcess::wantStdOut))
    {
        // Answered on the message thread like every other answer, never from inside the asking call.
        juce::MessageManager::callAsync([callback = finished] { callback(-1, {}); });
        finished = nullptr;
        return;
    }
    startTimer(pollMs);
}

DesktopDialog::~DesktopDialog()
{
    stopTimer();
    if (child.isRunning())
        child.kill();
}

bool DesktopDialog::available()
{
    static const bool installed = [] {
        juce::ChildProcess which;
        return which.start(juce::StringArray{"which", dialogProgram}) && which.waitForProcessToFinish(5000) &&
               which.getExitCode() == 0;
    }();
    return installed;
}

void DesktopDialog::timerCallback()
{
    if (child.isRunning())
        return;
    stopTimer();
    const auto output = child.readAllProcessOutput();
    const auto exitCode = static_cast<int>(child.getExitCode());
    // The callback may destroy this object: take it out first.
    auto callback = std::move(finished);
    finished = nullptr;
    if (callback)
        callback(exitCode, output);
}

std::unique_ptr<DesktopDialog> DesktopDialog::askYesNo(const juce::String& title, const juce::String& message,
                                                       juce::Component* owner, std::function<void(bool)> answer)
{
    juce::StringArray command{dialogProgram, "--question", "--modal", "--no-markup", "--title=" + title,
                              "--text=" + message};
    return std::unique_ptr<DesktopDialog>(new DesktopDialog(
        command, owner, [answer](int exitCode, const juce::String&) { answer(exitCode == 0); }));
}

std::unique_ptr<DesktopDialog> DesktopDialog::chooseFile(const juce::String& title, const juce::File& startFolder,
                                                         const juce::StringArray& patterns, juce::Component* owner,
                                                         std::function<void(juce::File)> chosen)
{
    juce::StringArray anyCase;
    for (const auto& pattern : patterns)
        anyCase.add(anyCasePattern(pattern));
    juce::StringArray command{dialogProgram, "--file-selection", "--modal", "--title=" + title,
                              "--file-filter=" + title + " | " + anyCase.joinIntoString(" ")};
    if (startFolder.isDirectory())
        command.add("--filename=" + startFolder.getFullPathName() + "/");
    return std::unique_ptr<DesktopDialog>(new DesktopDialog(
        command, owner,
        [chosen](int exitCode, const juce::String& output)
        {
            // The dialog writes the chosen path and a line end; a path may itself end in spaces.
            const auto path = output.trimCharactersAtEnd("\r\n");
            chosen(exitCode == 0 && juce::File::isAbsolutePath(path) ? juce::File(path) : juce::File());
        }));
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
