#include "Sidebar.h"

#include <gio/gio.h>

#include <cstdlib>
#include <memory>

// The file manager's sidebar favourites are the GTK bookmarks file: one line per favourite, the folder's
// file:// URI, optionally followed by a space and the name to show instead of the folder's own.
namespace
{
struct GFreeDeleter
{
    void operator()(gchar* p) const { g_free(p); }
};
using GText = std::unique_ptr<gchar, GFreeDeleter>;

juce::File bookmarksFile()
{
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"))
        if (juce::File::isAbsolutePath(xdg))
            return juce::File(xdg).getChildFile("gtk-3.0/bookmarks");

    return juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".config/gtk-3.0/bookmarks");
}

juce::String uriOf(const juce::String& path)
{
    GText uri(g_filename_to_uri(path.toRawUTF8(), nullptr, nullptr));
    return uri != nullptr ? juce::String::fromUTF8(uri.get()) : juce::String();
}

// The local path a bookmark's URI names; empty for other kinds of location.
juce::String pathOf(const juce::String& uri)
{
    GText path(g_filename_from_uri(uri.toRawUTF8(), nullptr, nullptr));
    return path != nullptr ? juce::String::fromUTF8(path.get()) : juce::String();
}

// The path with every symbolic link resolved; the path itself when it cannot be resolved.
juce::String resolved(const juce::String& path)
{
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.toRawUTF8(), nullptr), &std::free);
    return real != nullptr ? juce::String::fromUTF8(real.get()) : path;
}

struct Bookmark
{
    juce::String uri;
    juce::String label; // empty: the folder's own name is shown

    static Bookmark parse(const juce::String& line)
    {
        const auto space = line.indexOfChar(' ');
        return space < 0 ? Bookmark{line, {}} : Bookmark{line.substring(0, space), line.substring(space + 1)};
    }

    juce::String line() const { return label.isEmpty() ? uri : uri + " " + label; }

    juce::String shownName() const
    {
        return label.isNotEmpty() ? label : juce::File::createFileWithoutCheckingPath(pathOf(uri)).getFileName();
    }
};

// Replaces the bookmarks file in one step, so the file manager never reads half of it.
bool writeBookmarks(const juce::StringArray& lines)
{
    const auto file = bookmarksFile();

    if (!file.getParentDirectory().createDirectory())
        return false;

    juce::TemporaryFile temp(file);
    return temp.getFile().replaceWithText(lines.joinIntoString("\n") + "\n") && temp.overwriteTargetFileWithTemporary();
}

juce::StringArray readBookmarks()
{
    juce::StringArray lines;
    lines.addLines(bookmarksFile().loadFileAsString());
    lines.removeEmptyStrings();
    return lines;
}
} // namespace

bool quorvelAddToFinderSidebar(const juce::String& path)
{
    if (!juce::File::isAbsolutePath(path))
        return false;

    const auto uri = uriOf(juce::File(path).getFullPathName());

    if (uri.isEmpty())
        return false;

    auto lines = readBookmarks();

    // The sidebar lists a folder once: an existing favourite for it stays where it is.
    for (const auto& line : lines)
        if (Bookmark::parse(line).uri == uri)
            return true;

    lines.add(uri);
    return writeBookmarks(lines);
}

bool quorvelRefreshSidebarFor(const juce::String& path)
{
    if (!juce::File::isAbsolutePath(path))
        return false;

    const auto target = resolved(juce::File(path).getFullPathName());
    const auto folderName = juce::File(target).getFileName();
    const auto targetUri = uriOf(target);

    if (targetUri.isEmpty())
        return false;

    if (!bookmarksFile().existsAsFile())
        return true;

    auto lines = readBookmarks();
    bool changed = false;

    for (auto& line : lines)
    {
        const auto bookmark = Bookmark::parse(line);
        const auto bookmarkPath = pathOf(bookmark.uri);

        if (bookmarkPath.isEmpty() || resolved(bookmarkPath) != target || bookmark.shownName() == folderName)
            continue;

        line = targetUri;
        changed = true;
    }

    return !changed || writeBookmarks(lines);
}
