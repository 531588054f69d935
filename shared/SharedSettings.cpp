#include "SharedSettings.h"

#include <cstdlib>
#include <sys/stat.h>

namespace quorvel
{

namespace
{
constexpr mode_t privateFolderMode = 0700;
constexpr mode_t privateFileMode = 0600;

juce::File configHome()
{
    // XDG says a relative or empty XDG_CONFIG_HOME is to be ignored.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"))
    {
        const auto path = juce::String::fromUTF8(xdg);

        if (juce::File::isAbsolutePath(path))
            return juce::File(path);
    }

    return juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".config");
}

juce::String folderName()
{
    if (const char* ns = std::getenv("QUORVEL_SETTINGS_NS"))
        return "PalisorAudio-" + juce::String::fromUTF8(ns);

    return "PalisorAudio";
}
} // namespace

juce::File SharedSettings::folder()
{
    return configHome().getChildFile(folderName());
}

juce::File SharedSettings::file()
{
    return folder().getChildFile("Quorvel.settings");
}

juce::PropertiesFile::Options SharedSettings::options()
{
    juce::PropertiesFile::Options o;
    o.applicationName = "Quorvel";
    o.filenameSuffix = ".settings";
    o.osxLibrarySubFolder = "Application Support";
    // An absolute folder name: JUCE's Linux default would put the folder straight into the home directory.
    o.folderName = folder().getFullPathName();
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    o.commonToAllUsers = false;
    o.ignoreCaseOfKeyNames = false;
    o.millisecondsBeforeSaving = 3000;
    return o;
}

void SharedSettings::open(juce::ApplicationProperties& store)
{
    makePrivateFolder(folder());
    store.setStorageParameters(options());
}

void SharedSettings::makePrivateFolder(const juce::File& dir)
{
    if (!dir.isDirectory())
    {
        dir.getParentDirectory().createDirectory();
        ::mkdir(dir.getFullPathName().toRawUTF8(), privateFolderMode);
    }

    ::chmod(dir.getFullPathName().toRawUTF8(), privateFolderMode);
}

bool SharedSettings::reread(juce::PropertiesFile& settings)
{
    const auto path = settings.getFile();
    const juce::ScopedLock lock(settings.getLock());

    if (!path.existsAsFile())
    {
        settings.getAllProperties().clear();
        settings.setNeedsToBeSaved(false);
        return true;
    }

    // Read into a separate, never-saved copy first, so an unreadable file leaves the loaded copy alone.
    auto readOptions = options();
    readOptions.doNotSave = true;
    juce::PropertiesFile fresh(path, readOptions);

    if (!fresh.isValidFile())
        return false;

    settings.getAllProperties() = fresh.getAllProperties();
    settings.setNeedsToBeSaved(false);
    return true;
}

bool SharedSettings::saveNow(juce::PropertiesFile& settings)
{
    const auto path = settings.getFile();
    makePrivateFolder(path.getParentDirectory());
    const bool saved = settings.save();

    if (path.existsAsFile())
        ::chmod(path.getFullPathName().toRawUTF8(), privateFileMode);

    return saved;
}

juce::String SharedSettings::rereadToken(juce::ApplicationProperties& store)
{
    if (auto* settings = store.getUserSettings())
    {
        reread(*settings);
        return settings->getValue(tokenKey);
    }

    return {};
}

juce::String SharedSettings::loadedToken(juce::ApplicationProperties& store)
{
    if (auto* settings = store.getUserSettings())
        return settings->getValue(tokenKey);

    return {};
}

} // namespace quorvel
