#include "LoginItem.h"

#include <SharedSettings.h>

// The login item is an XDG autostart entry: $XDG_CONFIG_HOME/autostart/tavlo-uploader.desktop. Only a copy
// that runs from its installed location registers, so a build run from a source tree never leaves an entry
// pointing into it.
namespace
{
constexpr const char* doneKey = "helperLoginItemDone2";

juce::File configHome()
{
    const auto xdg = juce::SystemStats::getEnvironmentVariable("XDG_CONFIG_HOME", {});
    if (xdg.isNotEmpty() && juce::File::isAbsolutePath(xdg))
        return juce::File(xdg);
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".config");
}

juce::File autostartEntry()
{
    return configHome().getChildFile("autostart").getChildFile("tavlo-uploader.desktop");
}

// Installed means below one of the prefixes a package or a user installs programs into.
bool runsFromInstalledLocation(const juce::File& executable)
{
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    for (const auto& prefix : {juce::File("/usr"), juce::File("/opt"), home.getChildFile(".local")})
        if (executable.isAChildOf(prefix))
            return true;
    return false;
}

// The Exec value of a desktop entry: the path quoted, with the characters that the quoting and the field
// codes give a meaning escaped.
juce::String execValueFor(const juce::File& executable)
{
    auto quoted = executable.getFullPathName()
                      .replace("\\", "\\\\")
                      .replace("\"", "\\\"")
                      .replace("`", "\\`")
                      .replace("$", "\\$")
                      .replace("%", "%%");
    return "\"" + quoted.replace("\\", "\\\\") + "\"";
}

void writeEntry(const juce::File& executable)
{
    const auto entry = autostartEntry();
    entry.getParentDirectory().createDirectory();
    juce::String text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=Tavlo Uploader\n"
         << "Exec=" << execValueFor(executable) << "\n";
    entry.replaceWithText(text, false, false, "\n");
}
} // namespace

void quorvelRegisterLoginItem(juce::PropertiesFile& settings)
{
    const auto executable = juce::File::getSpecialLocation(juce::File::currentExecutableFile);
    if (!runsFromInstalledLocation(executable))
        return;

    // Registered once and told nothing new: the file is left alone. "helperLoginItemDone2" is never unset.
    const auto instruction = quorvel::SharedSettings::folder().getChildFile("uploader-login-carry");
    if (!instruction.existsAsFile() && settings.getBoolValue(doneKey, false))
        return;

    // Decided and recorded inside the one change operation, under the file's lock: another program's change
    // made meanwhile is neither written over nor has its save disturbed.
    quorvel::SharedSettings::change(settings,
                                    [&](juce::PropertiesFile& s)
                                    {
                                        const auto said = instruction.existsAsFile()
                                                              ? instruction.loadFileAsString().trim().toLowerCase()
                                                              : juce::String();

                                        if (said == "off")
                                            autostartEntry().deleteFile();
                                        else if (said == "on" || !s.getBoolValue(doneKey, false))
                                            writeEntry(executable);
                                        else
                                            return;

                                        s.setValue(doneKey, true);
                                        instruction.deleteFile();
                                    });
}
