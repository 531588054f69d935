#pragma once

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
    explicit TempSettings (std::optional<juce::String> settingsNamespace = std::nullopt);
    ~TempSettings();

    juce::File configHome() const { return home; }
    juce::File expectedFolder() const;
    juce::File expectedFile() const { return expectedFolder().getChildFile ("Quorvel.settings"); }

    /** Writes the file as another program would: JUCE's XML properties form with the given keys. */
    void writeFile (const juce::StringPairArray& values) const;

    /** The values the file holds now, read independently of the programs' loaded copies. */
    juce::StringPairArray readFile() const;

private:
    struct SavedVariable
    {
        const char* name;
        std::optional<juce::String> value;
    };

    static SavedVariable save (const char* name);
    static void restore (const SavedVariable& saved);

    SavedVariable savedHome = save ("XDG_CONFIG_HOME");
    SavedVariable savedNamespace = save ("QUORVEL_SETTINGS_NS");
    std::optional<juce::String> settingsNamespace;
    juce::File home;

    JUCE_DECLARE_NON_COPYABLE (TempSettings)
};

} // namespace tavlotest
