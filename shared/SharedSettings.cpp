#include "SharedSettings.h"

#include "AtomicFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

/** The document JUCE's PropertiesFile writes for its XML storage: a value that reads as XML is stored as
    a child element, any other as the "val" attribute. */
juce::XmlElement documentOf(juce::PropertiesFile& settings)
{
    juce::XmlElement doc("PROPERTIES");
    const juce::ScopedLock lock(settings.getLock());
    const auto& values = settings.getAllProperties();

    for (int i = 0; i < values.size(); ++i)
    {
        auto* element = doc.createNewChildElement("VALUE");
        element->setAttribute("name", values.getAllKeys()[i]);

        if (auto child = juce::parseXML(values.getAllValues()[i]))
            element->addChildElement(child.release());
        else
            element->setAttribute("val", values.getAllValues()[i]);
    }

    return doc;
}
} // namespace

SharedSettings::FileLock::FileLock(const juce::File& settingsFile)
{
    if (!makePrivateFolder(settingsFile.getParentDirectory()))
        return;

    descriptor = ::open(lockFileFor(settingsFile).getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);

    if (descriptor < 0)
        return;

    // Blocking: a holder keeps the lock only for one re-read and save, and a holder that dies releases it. A
    // waiter that polled instead could be starved by a program changing the file many times in a row.
    while (::flock(descriptor, LOCK_EX) != 0)
    {
        if (errno != EINTR)
        {
            ::close(descriptor);
            descriptor = -1;
            return;
        }
    }
}

SharedSettings::FileLock::~FileLock()
{
    if (descriptor >= 0)
        ::close(descriptor); // closing the only descriptor of the lock file releases the lock
}

juce::File SharedSettings::lockFileFor(const juce::File& settingsFile)
{
    return settingsFile.getSiblingFile(settingsFile.getFileName() + ".lock");
}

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

    if (auto* settings = store.getUserSettings())
        settings->setFallbackPropertySet(nullptr);
}

bool SharedSettings::makePrivateFolder(const juce::File& dir)
{
    if (!dir.isDirectory())
    {
        dir.getParentDirectory().createDirectory();
        ::mkdir(dir.getFullPathName().toRawUTF8(), privateFolderMode);
    }

    const bool changed = ::chmod(dir.getFullPathName().toRawUTF8(), privateFolderMode) == 0;
    const auto why = whyNotPrivate(dir, changed ? 0 : errno);

    if (why.isEmpty())
        return true;

    // Said once per folder and reason: every change operation meets it again.
    static juce::String lastSaid;
    const auto line = "settings: not storing anything in " + dir.getFullPathName() + " - " + why;

    if (line != lastSaid)
    {
        lastSaid = line;
        juce::Logger::writeToLog(line);
    }

    return false;
}

juce::String SharedSettings::whyNotPrivate(const juce::File& dir, int chmodError)
{
    // The folder as it is reached: through a link, the folder the link leads to.
    struct stat info = {};

    if (::stat(dir.getFullPathName().toRawUTF8(), &info) != 0 || !S_ISDIR(info.st_mode))
        return "it is not a folder";

    if (info.st_uid != ::getuid())
        return "it belongs to another user (uid " + juce::String((int)info.st_uid) + ")";

    if (chmodError != 0)
        return "it cannot be made private (" + juce::String(std::strerror(chmodError)) + ")";

    if ((info.st_mode & 077) != 0)
        return "it cannot be made private";

    return {};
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

    if (!makePrivateFolder(path.getParentDirectory()))
    {
        // The change stays in the loaded copy only: JUCE's own delayed save must not write it there either.
        settings.setNeedsToBeSaved(false);
        return false;
    }

    atomicfile::removeStrayTemporaries(path);
    // The settings file is rewritten on every change operation: the rename keeps it whole, and no save waits
    // for the disk.
    const auto text = documentOf(settings).toString().toStdString();
    const bool saved = atomicfile::replace(path, text, atomicfile::Sync::none);

    if (saved)
        settings.setNeedsToBeSaved(false);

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
