#include "BounceStore.h"

#include <AtomicFile.h>

#include <algorithm>
#include <utility>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr const char* header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PROPERTIES>\r\n";
constexpr const char* propertiesClosingTag = "</PROPERTIES>";
constexpr const char* closing = "</PROPERTIES>\r\n";

bool hasText(const char* from, const char* to)
{
    return std::any_of(from, to, [](char c) { return c != ' ' && c != '\r' && c != '\n' && c != '\t'; });
}

// The value names still legible in a damaged stretch, for the report of what was lost.
juce::StringArray namesIn(const char* from, const char* to)
{
    juce::StringArray found;
    const std::string_view text(from, (size_t)(to - from));
    constexpr std::string_view marker = "name=\"";

    for (auto at = text.find(marker); at != std::string_view::npos; at = text.find(marker, at + 1))
    {
        const auto begin = at + marker.size();
        const auto close = text.find('"', begin);

        if (close == std::string_view::npos || close == begin || close - begin > 200)
            continue;

        found.add(juce::String::fromUTF8(text.data() + begin, (int)(close - begin)));
    }

    return found;
}

// The characters JUCE's XML writer escapes in an attribute, escaped the same way.
void appendEscaped(std::string& out, const juce::String& text)
{
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = (juce::uint32)p.getAndAdvance();

        if (c == '&')
            out += "&amp;";
        else if (c == '"')
            out += "&quot;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c >= 32 && c < 127)
            out += (char)c;
        else
            out += "&#" + std::to_string(c) + ";";
    }
}

/** Reads JUCE's XML properties document: a tolerant scanner over the VALUE elements, linear in the file's
    size. It stops at the first thing it cannot read (a save cut short by a power loss), keeping what came
    before. */
class Reader
{
public:
    Reader(const char* text, size_t size) : start(text), p(text), end(text + size) {}

    /** Moves past the XML declaration and the opening tag; false when there is none. */
    bool openDocument()
    {
        const auto* found = find("<PROPERTIES");

        if (found == nullptr)
            return false;

        p = found + std::strlen("<PROPERTIES");
        return skipPast(">");
    }

    /** After something unreadable: moves to the next value element or the closing tag after the current
        position, whichever comes first; false when neither follows. */
    bool skipToNextElement()
    {
        if (resumeAt != nullptr)
            p = std::exchange(resumeAt, nullptr);
        else if (p < end)
            ++p;

        const auto* value = find("<VALUE");
        const auto* closingElement = find(propertiesClosingTag);
        const auto* next = value == nullptr                                      ? closingElement
                           : closingElement == nullptr || value < closingElement ? value
                                                                                 : closingElement;

        if (next == nullptr)
        {
            p = end;
            return false;
        }

        p = next;
        return true;
    }

    /** The start of the first value element from the start of the text, for a document whose opening was lost. */
    bool startAtFirstValue()
    {
        p = start;
        const auto* found = find("<VALUE");
        p = found != nullptr ? found : end;
        return found != nullptr;
    }

    juce::int64 offset() const { return p - start; }
    juce::int64 size() const { return end - start; }

    enum class Next
    {
        value,
        closingTag,
        unreadable
    };

    /** Reads the next element: a value (name and text) or the closing tag, whose offset it keeps. */
    Next next(juce::String& name, juce::String& value)
    {
        skipSpace();

        if (startsWith(propertiesClosingTag))
        {
            closingTagOffset = p - start;
            return Next::closingTag;
        }

        if (!startsWith("<VALUE"))
            return Next::unreadable;

        p += std::strlen("<VALUE");
        juce::String text;
        name.clear();

        for (;;)
        {
            skipSpace();

            if (startsWith("/>"))
            {
                p += 2;
                value = text;
                return Next::value;
            }

            if (startsWith(">"))
                return readChildElement(value) ? Next::value : Next::unreadable;

            std::string_view attribute;
            juce::String attributeValue;

            if (!readAttribute(attribute, attributeValue))
                return Next::unreadable;

            if (attribute == "name")
                name = attributeValue;
            else if (attribute == "val")
                text = attributeValue;
        }
    }

    juce::int64 closingTagOffset = -1;

private:
    // A value JUCE stored as a child element (text that parses as XML): the element, written on one line.
    bool readChildElement(juce::String& value)
    {
        const auto* inner = p + 1;
        const auto* found = find("</VALUE>");

        if (found == nullptr)
            return false;

        p = found + std::strlen("</VALUE>");

        if (auto child = juce::parseXML(juce::String::fromUTF8(inner, (int)(found - inner))))
        {
            value = child->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader());
            return true;
        }

        value.clear();
        return true;
    }

    bool readAttribute(std::string_view& attribute, juce::String& attributeValue)
    {
        const auto* nameStart = p;

        while (p < end && *p != '=' && *p != '/' && *p != '>' && !isSpace(*p))
            ++p;

        attribute = std::string_view(nameStart, (size_t)(p - nameStart));
        skipSpace();

        if (p >= end || *p != '=')
            return false;

        ++p;
        skipSpace();

        if (p >= end || (*p != '"' && *p != '\''))
            return false;

        const char quote = *p++;
        const auto* valueStart = p;
        const auto* valueEnd = static_cast<const char*>(std::memchr(p, quote, (size_t)(end - p)));

        if (valueEnd == nullptr)
            return false;

        // Text never holds '<' unescaped: a quote found beyond one belongs to a later record, which this damaged
        // one must not swallow. Reading resumes at that record.
        if (const auto* next = static_cast<const char*>(std::memchr(valueStart, '<', (size_t)(valueEnd - valueStart))))
        {
            resumeAt = next;
            return false;
        }

        p = valueEnd + 1;
        attributeValue = unescaped(valueStart, valueEnd);
        return true;
    }

    static juce::String unescaped(const char* from, const char* to)
    {
        if (std::memchr(from, '&', (size_t)(to - from)) == nullptr)
            return juce::String::fromUTF8(from, (int)(to - from));

        std::string out;
        out.reserve((size_t)(to - from));

        for (const char* c = from; c < to; ++c)
        {
            if (*c != '&')
            {
                out += *c;
                continue;
            }

            const auto* semicolon = static_cast<const char*>(std::memchr(c, ';', (size_t)(to - c)));

            if (semicolon == nullptr)
            {
                out += *c;
                continue;
            }

            const std::string entity(c + 1, semicolon);

            if (entity == "amp")
                out += '&';
            else if (entity == "lt")
                out += '<';
            else if (entity == "gt")
                out += '>';
            else if (entity == "quot")
                out += '"';
            else if (entity == "apos")
                out += '\'';
            else if (entity.size() > 1 && entity[0] == '#')
            {
                const bool hex = entity[1] == 'x' || entity[1] == 'X';
                const auto code = std::strtoul(entity.c_str() + (hex ? 2 : 1), nullptr, hex ? 16 : 10);
                out += juce::String::charToString((juce::juce_wchar)code).toStdString();
            }
            else
            {
                out += *c;
                continue;
            }

            c = semicolon;
        }

        return juce::String::fromUTF8(out.data(), (int)out.size());
    }

    static bool isSpace(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }

    void skipSpace()
    {
        while (p < end && isSpace(*p))
            ++p;
    }

    bool startsWith(const char* text) const
    {
        const auto length = std::strlen(text);
        return (size_t)(end - p) >= length && std::memcmp(p, text, length) == 0;
    }

    const char* find(const char* text) const
    {
        const auto length = std::strlen(text);

        for (const char* c = p; (size_t)(end - c) >= length; ++c)
        {
            c = static_cast<const char*>(std::memchr(c, text[0], (size_t)(end - c)));

            if (c == nullptr || (size_t)(end - c) < length)
                return nullptr;

            if (std::memcmp(c, text, length) == 0)
                return c;
        }

        return nullptr;
    }

    bool skipPast(const char* text)
    {
        const auto* found = find(text);

        if (found == nullptr)
            return false;

        p = found + std::strlen(text);
        return true;
    }

    const char* const start;
    const char* p;
    const char* const end;
    const char* resumeAt = nullptr; // where the next record begins inside a damaged one
};
} // namespace

BounceStore::BounceStore(const juce::File& f) : file(f)
{
    load();
}

juce::String BounceStore::get(const juce::String& name) const
{
    const std::lock_guard<std::mutex> guard(lock);
    const auto found = values.find(name);
    return found != values.end() ? found->second : juce::String();
}

int BounceStore::getInt(const juce::String& name, int fallback) const
{
    const auto text = get(name);
    return text.isNotEmpty() ? text.getIntValue() : fallback;
}

std::vector<juce::String> BounceStore::keysInState(std::initializer_list<const char*> states) const
{
    const std::lock_guard<std::mutex> guard(lock);
    std::vector<juce::String> keys;

    for (const auto& [name, value] : values)
        if (name.endsWith(".state") &&
            std::any_of(states.begin(), states.end(), [&value = value](const char* state) { return value == state; }))
            keys.push_back(name.dropLastCharacters(6));

    return keys;
}

void BounceStore::set(const juce::String& name, const juce::String& value)
{
    const std::lock_guard<std::mutex> guard(lock);
    auto [where, added] = values.try_emplace(name, value);

    if (added)
        names.push_back(name);
    else if (where->second == value)
        return;
    else
        where->second = value;

    if (isChanged.insert(name).second)
        changed.push_back(name);
}

bool BounceStore::hasUnsavedChanges() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return !changed.empty();
}

bool BounceStore::save()
{
    const std::lock_guard<std::mutex> guard(lock);

    if (changed.empty())
        return true;

    const bool crowded = recordsInFile + changed.size() > 2 * values.size() + 64;
    const bool saved = (!crowded && closingTagAt >= 0 && appendChanges(recordsOf(changed))) || rewrite();

    if (saved)
    {
        changed.clear();
        isChanged.clear();
    }

    return saved;
}

void BounceStore::load()
{
    juce::MemoryBlock content;

    if (!file.loadFileAsData(content))
        return;

    const auto* text = static_cast<const char*>(content.getData());
    Reader reader(text, content.getSize());
    values.reserve(content.getSize() / 40);                // about the size of the shortest record
    std::vector<std::pair<juce::int64, juce::int64>> lost; // byte ranges that could not be read

    if (!reader.openDocument() && reader.size() > 0)
    {
        const bool anyValue = reader.startAtFirstValue();
        lost.push_back({0, anyValue ? reader.offset() : reader.size()});
    }

    juce::String name, value;

    for (;;)
    {
        const auto from = reader.offset();
        const auto next = reader.next(name, value);

        if (next == Reader::Next::closingTag)
            break;

        if (next == Reader::Next::value)
        {
            if (name.isNotEmpty())
                setLoaded(name, value);

            ++recordsInFile;
            continue;
        }

        // Something unreadable: a damaged stretch, or a save cut short at the end. Reading goes on at the next
        // record, so damage costs the records it touches and no more.
        const bool more = reader.skipToNextElement();

        if (hasText(text + from, text + reader.offset()))
            lost.push_back({from, reader.offset()});

        if (!more)
            break;
    }

    closingTagAt = reader.closingTagOffset;

    // Saves that a crash cut short leave their temporary files; this process is the store's only writer.
    quorvel::atomicfile::removeStrayTemporaries(file);

    if (!lost.empty())
        keepDamagedCopy(text, lost);
}

void BounceStore::keepDamagedCopy(const char* text, const std::vector<std::pair<juce::int64, juce::int64>>& lost)
{
    const auto aside = file.getParentDirectory().getNonexistentChildFile(
        file.getFileNameWithoutExtension() + "-damaged-" + juce::Time::getCurrentTime().formatted("%Y%m%d-%H%M%S"),
        file.getFileExtension(), false);

    // A second name for the damaged bytes: the rewrite below replaces only the store's own name.
    const bool kept =
        ::link(file.getFullPathName().toRawUTF8(), aside.getFullPathName().toRawUTF8()) == 0 || file.copyFileTo(aside);

    juce::int64 lostBytes = 0;
    juce::StringArray lostNames;

    for (const auto& [from, to] : lost)
    {
        lostBytes += to - from;
        lostNames.addArray(namesIn(text + from, text + to));
    }

    damage = "bounce store damaged: " + juce::String(lostBytes) + " bytes in " + juce::String((int)lost.size()) +
             " places could not be read; " + juce::String((int)names.size()) + " values recovered; " +
             (lostNames.isEmpty() ? juce::String("no value names readable in the damage")
                                  : "values lost: " + lostNames.joinIntoString(", ")) +
             "; " +
             (kept ? "the damaged file is kept as " + aside.getFullPathName() : "the damaged file could not be kept");
    juce::Logger::writeToLog(damage);

    // What was recovered is written whole at once, so the damage is never read again and never cut deeper.
    if (kept)
        rewrite();
    else
        closingTagAt = -1;
}

juce::String BounceStore::damageReport() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return damage;
}

void BounceStore::setLoaded(const juce::String& name, const juce::String& value)
{
    auto [where, added] = values.try_emplace(name, value);

    if (added)
        names.push_back(name);
    else
        where->second = value;
}

bool BounceStore::appendChanges(const std::string& records)
{
    const int descriptor = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);

    if (descriptor < 0)
        return false;

    // Written over the closing tag, which the text ends with again: the file never ends without one.
    // The file keeps its name and place, so syncing its data is the one wait for the disk.
    const auto text = records + closing;
    const bool written = quorvel::atomicfile::writeAllAt(descriptor, text, (off_t)closingTagAt) &&
                         ::ftruncate(descriptor, (off_t)closingTagAt + (off_t)text.size()) == 0 &&
                         ::fdatasync(descriptor) == 0;
    ::close(descriptor);

    if (!written)
        return false;

    closingTagAt += (juce::int64)records.size();
    recordsInFile += changed.size();
    return true;
}

bool BounceStore::rewrite()
{
    const auto folder = file.getParentDirectory();

    if (!folder.isDirectory())
        ::mkdir(folder.getFullPathName().toRawUTF8(), 0700);

    const auto text = documentText();

    if (!quorvel::atomicfile::replace(file, text, quorvel::atomicfile::Sync::durable))
        return false;

    closingTagAt = (juce::int64)(text.size() - std::strlen(closing));
    recordsInFile = names.size();
    return true;
}

std::string BounceStore::recordsOf(const std::vector<juce::String>& which) const
{
    std::string text;
    text.reserve(which.size() * 64);

    for (const auto& name : which)
    {
        text += "  <VALUE name=\"";
        appendEscaped(text, name);
        text += "\" val=\"";
        appendEscaped(text, values.at(name));
        text += "\"/>\r\n";
    }

    return text;
}

std::string BounceStore::documentText() const
{
    return header + recordsOf(names) + closing;
}
