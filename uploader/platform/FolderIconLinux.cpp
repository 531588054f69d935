#include "FolderIcon.h"

#include <TavloLook.h>

#include <gio/gio.h>
#include <juce_graphics/juce_graphics.h>

#include <cstdlib>

// A folder's custom icon is the GIO metadata attribute "metadata::custom-icon", which file managers read;
// gvfs keeps it, reached over the session bus. The icon is the application's own, installed in the user's
// icon theme folder the first time it is needed.
namespace
{
constexpr int iconSize = 256;

juce::File dataHome()
{
    if (const char* xdg = std::getenv("XDG_DATA_HOME"))
        if (juce::File::isAbsolutePath(xdg))
            return juce::File(xdg);

    return juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".local/share");
}

juce::File applicationIcon()
{
    const auto icon = dataHome().getChildFile("icons/hicolor/256x256/apps/tavlo-uploader.png");

    if (icon.existsAsFile())
        return icon;

    juce::Image image(juce::Image::ARGB, iconSize, iconSize, true);
    {
        juce::Graphics g(image);
        const auto area = image.getBounds().toFloat().reduced(iconSize * 0.12f);
        quorvel::ui::drawTavloLogoIn(g, area, quorvel::ui::tavlologo::ink);
    }

    if (!icon.getParentDirectory().createDirectory())
        return {};

    juce::TemporaryFile temp(icon);
    {
        juce::FileOutputStream out(temp.getFile());
        juce::PNGImageFormat png;

        if (!out.openedOk() || !png.writeImageToStream(image, out))
            return {};
    }

    return temp.overwriteTargetFileWithTemporary() ? icon : juce::File();
}
} // namespace

bool quorvelSetFolderIcon(const juce::String& path)
{
    // Without a session bus there is no metadata store; GIO would otherwise try to start a bus of its own.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");

    if (bus == nullptr || *bus == 0 || !juce::File::isAbsolutePath(path) || !juce::File(path).isDirectory())
        return false;

    const auto icon = applicationIcon();

    if (icon == juce::File())
        return false;

    GFile* folder = g_file_new_for_path(path.toRawUTF8());
    gchar* iconUri = g_filename_to_uri(icon.getFullPathName().toRawUTF8(), nullptr, nullptr);
    GError* error = nullptr;
    const bool set = iconUri != nullptr && g_file_set_attribute_string(folder, "metadata::custom-icon", iconUri,
                                                                       G_FILE_QUERY_INFO_NONE, nullptr, &error);
    if (error != nullptr)
        g_error_free(error);

    g_free(iconUri);
    g_object_unref(folder);
    return set;
}
