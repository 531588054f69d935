#pragma once

#include "ScopedEnvironment.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace tavlotest
{

/** A private settings home for one test: points XDG_CONFIG_HOME at a fresh temporary folder and sets or unsets
    QUORVEL_SETTINGS_NS as asked; both are restored, and the folder deleted, on destruction.

    The expected file location is worked out here on its own, so tests check the programs' location against it. */
class TempSettings
{
public:
    /** nullopt leaves QUORVEL_SETTINGS_NS unset; an empty text sets it to an empty value. */
    explicit TempSettings(std::optional<juce::String> settingsNamespace = std::nullopt);
    ~TempSettings();

    juce::File configHome() const { return home; }
    juce::File expectedFolder() const;
    juce::File expectedFile() const { return expectedFolder().getChildFile("Quorvel.settings"); }

    /** Writes the file as another program would: JUCE's XML properties form with the given keys. */
    void writeFile(const juce::StringPairArray& values) const;

    /** The values the file holds now, read independently of the programs' loaded copies. */
    juce::StringPairArray readFile() const;

private:
    std::optional<juce::String> settingsNamespace;
    juce::File home;
    ScopedEnvironment configHomeVariable{"XDG_CONFIG_HOME", home.getFullPathName()};
    ScopedEnvironment namespaceVariable{"QUORVEL_SETTINGS_NS", settingsNamespace};

    JUCE_DECLARE_NON_COPYABLE(TempSettings)
};

} // namespace tavlotest
