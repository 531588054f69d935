#include "TempSettings.h"

#include <cstdlib>

namespace tavlotest
{

TempSettings::TempSettings (std::optional<juce::String> ns)
    : settingsNamespace (std::move (ns)),
      home (juce::File::createTempFile ("config"))
{
    home.createDirectory();
    ::setenv ("XDG_CONFIG_HOME", home.getFullPathName().toRawUTF8(), 1);

    if (settingsNamespace)
        ::setenv ("QUORVEL_SETTINGS_NS", settingsNamespace->toRawUTF8(), 1);
    else
        ::unsetenv ("QUORVEL_SETTINGS_NS");
}

TempSettings::~TempSettings()
{
    restore (savedHome);
    restore (savedNamespace);
    home.deleteRecursively();
}

TempSettings::SavedVariable TempSettings::save (const char* name)
{
    if (const char* value = std::getenv (name))
        return { name, juce::String::fromUTF8 (value) };

    return { name, std::nullopt };
}

void TempSettings::restore (const SavedVariable& saved)
{
    if (saved.value)
        ::setenv (saved.name, saved.value->toRawUTF8(), 1);
    else
        ::unsetenv (saved.name);
}

juce::File TempSettings::expectedFolder() const
{
    return home.getChildFile (settingsNamespace ? "PalisorAudio-" + *settingsNamespace : juce::String ("PalisorAudio"));
}

void TempSettings::writeFile (const juce::StringPairArray& values) const
{
    juce::XmlElement doc ("PROPERTIES");

    for (auto& key : values.getAllKeys())
    {
        auto* value = doc.createNewChildElement ("VALUE");
        value->setAttribute ("name", key);
        value->setAttribute ("val", values[key]);
    }

    expectedFolder().createDirectory();
    doc.writeTo (expectedFile());
}

juce::StringPairArray TempSettings::readFile() const
{
    juce::StringPairArray values;

    if (auto doc = juce::parseXMLIfTagMatches (expectedFile(), "PROPERTIES"))
        for (auto* value : doc->getChildWithTagNameIterator ("VALUE"))
            values.set (value->getStringAttribute ("name"), value->getStringAttribute ("val"));

    return values;
}

} // namespace tavlotest
