#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>

namespace quorvel::ui
{
/** A typeface read straight from one font face with FreeType, glyph by glyph as text asks for them.

    It needs no list of the system's fonts, so making one costs the opening of one face, and it knows which
    characters its face has: a character without an outline in the face is never drawn as the face's
    placeholder box, and the text drawing takes it from a system font instead. Glyphs are loaded on the thread
    that lays text out; a typeface is used by one thread at a time. */
class OutlineTypeface : public juce::CustomTypeface
{
public:
    /** A typeface of font data that outlives it (data embedded in the binary); null when the data is no font. */
    static juce::Typeface::Ptr fromData(const void* data, size_t size);

    /** A typeface of one face of a font file (faceIndex picks the face of a collection); null when unreadable. */
    static juce::Typeface::Ptr fromFile(const juce::File& file, int faceIndex);

    ~OutlineTypeface() override;

    /** Whether the face has an outline for the character. */
    bool hasOutline(juce::juce_wchar character);

    bool loadGlyphIfPossible(juce::juce_wchar character) override;

    /** The FreeType face behind a typeface. */
    struct Face;

private:
    explicit OutlineTypeface(std::unique_ptr<Face> face);

    bool outlineOf(juce::juce_wchar character, juce::Path& outline, float& advance);
    void addKerningOf(juce::juce_wchar character, unsigned glyphIndex);

    std::unique_ptr<Face> face;
};
} // namespace quorvel::ui
