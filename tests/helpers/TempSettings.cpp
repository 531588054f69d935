/*
 * Keeps one test's settings in a temporary folder and reads and writes the settings file there as
 * XML, without going through the programs' own settings code.
 */
#include "TempSettings.h"

#include <cstdlib>

namespace tavlotest
{

TempSettings::TempSettings(std::optional<juce::String> ns)
    : settingsNamespace(std::move(ns)), home(juce::File::createTempFile("config"))
{
    // createTempFile() only picks a name; the folder itself is made here.
    home.createDirectory();
}

TempSettings::~TempSettings()
{
    home.deleteRecursively();
}

juce::File TempSettings::expectedFolder() const
{
    // A namespace "ci" adds "-ci"; an empty one still adds the bare "-", unlike none at all.
    return home.getChildFile(settingsNamespace ? "PalisorAudio-" + *settingsNamespace : juce::String("PalisorAudio"));
}

void TempSettings::writeFile(const juce::StringPairArray& values) const
{
    juce::XmlElement doc("PROPERTIES");

    for (auto& key : values.getAllKeys())
    {
        auto* value = doc.createNewChildElement("VALUE");
        value->setAttribute("name", key);
        value->setAttribute("val", values[key]);
    }

    expectedFolder().createDirectory();
    doc.writeTo(expectedFile());
}

juce::StringPairArray TempSettings::readFile() const
{
    juce::StringPairArray values;

    // A missing file or another root tag leaves the result empty.
    if (auto doc = juce::parseXMLIfTagMatches(expectedFile(), "PROPERTIES"))
        for (auto* value : doc->getChildWithTagNameIterator("VALUE"))
            values.set(value->getStringAttribute("name"), value->getStringAttribute("val"));

    return values;
}

} // namespace tavlotest
