#pragma once

#include <juce_graphics/juce_graphics.h>

#include <map>
#include <mutex>

namespace quorvel::ui
{
/** The system's fonts as fontconfig knows them, asked for a character that the programs' own faces lack: the
    first face in fontconfig's order of preference for sans-serif text that has an outline for it. Each face
    is opened once and kept, and each character is looked up once, until JUCE shuts down.

    Any thread; the answers are kept under one lock. */
class SystemFonts : private juce::DeletedAtShutdown
{
public:
    JUCE_DECLARE_SINGLETON(SystemFonts, false)

    ~SystemFonts() override;

    /** A system typeface with an outline for the character, or null when no installed font has one. */
    juce::Typeface::Ptr typefaceFor(juce::juce_wchar character);

private:
    SystemFonts() = default;

    juce::Typeface::Ptr lookUp(juce::juce_wchar character);
    juce::Typeface::Ptr face(const juce::String& file, int index);

    std::mutex lock;
    std::map<juce::juce_wchar, juce::Typeface::Ptr> byCharacter;
    std::map<std::pair<juce::String, int>, juce::Typeface::Ptr> byFile;
};
} // namespace quorvel::ui
