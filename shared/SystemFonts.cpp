/*
 * Finds a typeface for a character by walking fontconfig's sorted sans-serif fonts until one opens
 * as an OutlineTypeface that has an outline for it. typefaceFor answers from byCharacter or calls
 * lookUp, which opens candidates through face, and face answers from byFile. The lock is taken
 * only in typefaceFor, so lookUp and face rely on their caller holding it.
 */
#include "SystemFonts.h"

#include "OutlineTypeface.h"

#include <fontconfig/fontconfig.h>

#include <memory>

namespace quorvel::ui
{
JUCE_IMPLEMENT_SINGLETON(SystemFonts)

namespace
{
template <typename T, void (*destroy)(T*)> struct Releaser
{
    void operator()(T* p) const
    {
        if (p != nullptr)
            destroy(p);
    }
};
using Pattern = std::unique_ptr<FcPattern, Releaser<FcPattern, FcPatternDestroy>>;
using FontSet = std::unique_ptr<FcFontSet, Releaser<FcFontSet, FcFontSetDestroy>>;
using CharSet = std::unique_ptr<FcCharSet, Releaser<FcCharSet, FcCharSetDestroy>>;
} // namespace

SystemFonts::~SystemFonts()
{
    clearSingletonInstance();
}

juce::Typeface::Ptr SystemFonts::typefaceFor(juce::juce_wchar character)
{
    const std::lock_guard<std::mutex> held(lock);
    const auto known = byCharacter.find(character);
    if (known != byCharacter.end())
        return known->second;
    // A null answer is kept too, so a character that no font can draw costs one search.
    return byCharacter[character] = lookUp(character);
}

juce::Typeface::Ptr SystemFonts::lookUp(juce::juce_wchar character)
{
    Pattern pattern(FcPatternCreate());
    CharSet wanted(FcCharSetCreate());
    if (pattern == nullptr || wanted == nullptr)
        return nullptr;
    FcCharSetAddChar(wanted.get(), static_cast<FcChar32>(character));
    FcPatternAddCharSet(pattern.get(), FC_CHARSET, wanted.get());
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());

    FcResult result = FcResultNoMatch;
    // FcFalse keeps the list untrimmed: trimming drops fonts that add no characters to those
    // before them, which could remove the outline font behind a colour emoji font.
    FontSet fonts(FcFontSort(nullptr, pattern.get(), FcFalse, nullptr, &result));
    if (fonts == nullptr)
        return nullptr;

    // The order puts faces with the character first; a face with only a picture of it (a colour emoji font)
    // has no outline to draw, so the next one is asked.
    for (int i = 0; i < fonts->nfont; ++i)
    {
        FcCharSet* has = nullptr;
        FcChar8* file = nullptr;
        int index = 0;
        auto* font = fonts->fonts[i];
        if (FcPatternGetCharSet(font, FC_CHARSET, 0, &has) != FcResultMatch ||
            !FcCharSetHasChar(has, static_cast<FcChar32>(character)) ||
            FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch)
            continue;
        FcPatternGetInteger(font, FC_INDEX, 0, &index);
        auto typeface = face(juce::String::fromUTF8(reinterpret_cast<const char*>(file)), index);
        // The cast also turns a null typeface into null, so a file that gave none is passed over.
        auto* outlines = dynamic_cast<OutlineTypeface*>(typeface.get());
        if (outlines != nullptr && outlines->hasOutline(character))
            return typeface;
    }
    return nullptr;
}

juce::Typeface::Ptr SystemFonts::face(const juce::String& file, int index)
{
    const auto key = std::make_pair(file, index);
    const auto known = byFile.find(key);
    if (known != byFile.end())
        return known->second;
    // Characters found in the same face get the same pointer, which lets addLineOfText join
    // neighbours into one run by comparing pointers.
    return byFile[key] = OutlineTypeface::fromFile(juce::File(file), index);
}
} // namespace quorvel::ui
