/*
 * Turns the glyphs of one font face into JUCE paths, advances and kerning pairs, each made when
 * its character is first needed. The two factories open the face from memory or from a file and
 * pass it through the same check, so a typeface is built only around a face with a Unicode map and
 * a positive height. Loading a glyph then looks up its index, has FreeType walk the outline
 * through callbacks that fill a path, and adds kerning last. Lengths are scaled by the face's
 * height throughout, so outlines, advances and kerning agree.
 */
#include "OutlineTypeface.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

namespace quorvel::ui
{
struct OutlineTypeface::Face
{
    ~Face()
    {
        // The face goes before the library that made it: FT_Done_FreeType also destroys the
        // library's remaining faces, so the reverse order would release this one twice. Either
        // pointer may still be null after a failed opening.
        if (face != nullptr)
            FT_Done_Face(face);
        if (library != nullptr)
            FT_Done_FreeType(library);
    }

    // Font units to typeface units: JUCE measures a typeface's glyphs in its height, ascender to descender.
    float unitScale() const { return 1.0f / static_cast<float>(face->ascender - face->descender); }

    FT_Library library = nullptr;
    FT_Face face = nullptr;
};

namespace
{
// FreeType walks an outline through these; y grows upwards in a font and downwards in a path.
struct OutlineBuilder
{
    juce::Path& path;
    float scale;
    // FreeType reports where a contour starts but not where it ends, so this remembers that one is
    // waiting to be closed.
    bool open = false;

    juce::Point<float> at(const FT_Vector* v) const
    {
        // At a scale of 0.001, the font point (500, 700) becomes (0.5, -0.7).
        return {scale * static_cast<float>(v->x), -scale * static_cast<float>(v->y)};
    }

    static OutlineBuilder& of(void* user) { return *static_cast<OutlineBuilder*>(user); }

    static int moveTo(const FT_Vector* to, void* user)
    {
        auto& b = of(user);
        if (b.open)
            b.path.closeSubPath();
        b.path.startNewSubPath(b.at(to));
        b.open = true;
        // Zero tells FreeType to go on; any other value would end the walk with an error.
        return 0;
    }

    static int lineTo(const FT_Vector* to, void* user)
    {
        of(user).path.lineTo(of(user).at(to));
        return 0;
    }

    static int conicTo(const FT_Vector* control, const FT_Vector* to, void* user)
    {
        of(user).path.quadraticTo(of(user).at(control), of(user).at(to));
        return 0;
    }

    static int cubicTo(const FT_Vector* control1, const FT_Vector* control2, const FT_Vector* to, void* user)
    {
        auto& b = of(user);
        b.path.cubicTo(b.at(control1), b.at(control2), b.at(to));
        return 0;
    }
};

std::unique_ptr<OutlineTypeface::Face> withUnicodeMap(std::unique_ptr<OutlineTypeface::Face> face, FT_Error opened)
{
    // The height test keeps unitScale from dividing by zero or turning glyphs over. On rejection
    // the unique_ptr releases the face and its library.
    if (opened != 0 || face->face == nullptr || face->face->ascender - face->face->descender <= 0 ||
        FT_Select_Charmap(face->face, FT_ENCODING_UNICODE) != 0)
        return nullptr;
    return face;
}
} // namespace

juce::Typeface::Ptr OutlineTypeface::fromData(const void* data, size_t size)
{
    auto face = std::make_unique<Face>();
    if (FT_Init_FreeType(&face->library) != 0)
        return nullptr;
    const auto opened = FT_New_Memory_Face(face->library, static_cast<const FT_Byte*>(data), static_cast<FT_Long>(size),
                                           0, &face->face);
    face = withUnicodeMap(std::move(face), opened);
    return face == nullptr ? nullptr : new OutlineTypeface(std::move(face));
}

juce::Typeface::Ptr OutlineTypeface::fromFile(const juce::File& file, int faceIndex)
{
    auto face = std::make_unique<Face>();
    if (FT_Init_FreeType(&face->library) != 0)
        return nullptr;
    const auto opened =
        FT_New_Face(face->library, file.getFullPathName().toRawUTF8(), static_cast<FT_Long>(faceIndex), &face->face);
    face = withUnicodeMap(std::move(face), opened);
    return face == nullptr ? nullptr : new OutlineTypeface(std::move(face));
}

OutlineTypeface::OutlineTypeface(std::unique_ptr<Face> faceToUse) : face(std::move(faceToUse))
{
    // With ascender 800 and descender -200 the scale is 1/1000, so the ascent passed on is 0.8.
    const auto* f = face->face;
    // A character that no face has takes the advance of a space and draws nothing.
    setCharacteristics(f->family_name != nullptr ? f->family_name : "", f->style_name != nullptr ? f->style_name : "",
                       static_cast<float>(f->ascender) * face->unitScale(), L' ');
}

OutlineTypeface::~OutlineTypeface() = default;

bool OutlineTypeface::hasOutline(juce::juce_wchar character)
{
    juce::Path outline;
    float advance = 0.0f;
    // A space counts as present even when the face doesn't map it.
    return character == ' ' || outlineOf(character, outline, advance);
}

// Use the path and advance only when this returns true: a walk that fails midway leaves the
// contours drawn so far in the path.
bool OutlineTypeface::outlineOf(juce::juce_wchar character, juce::Path& outline, float& advance)
{
    auto* f = face->face;
    const auto glyphIndex = FT_Get_Char_Index(f, static_cast<FT_ULong>(character));
    // Index 0 is the face's missing-glyph box. FT_LOAD_NO_SCALE gives coordinates in font units,
    // so no character size has to be set first.
    if (glyphIndex == 0 ||
        FT_Load_Glyph(f, glyphIndex,
                      FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM | FT_LOAD_NO_HINTING) != 0 ||
        f->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
        return false;

    const FT_Outline_Funcs walk{
        &OutlineBuilder::moveTo, &OutlineBuilder::lineTo, &OutlineBuilder::conicTo, &OutlineBuilder::cubicTo, 0, 0};
    OutlineBuilder builder{outline, face->unitScale()};
    if (FT_Outline_Decompose(&f->glyph->outline, &walk, &builder) != 0)
        return false;
    // No further move follows the last contour, so it is closed here.
    if (builder.open)
        outline.closeSubPath();
    advance = static_cast<float>(f->glyph->metrics.horiAdvance) * face->unitScale();
    return true;
}

bool OutlineTypeface::loadGlyphIfPossible(juce::juce_wchar character)
{
    juce::Path outline;
    float advance = 0.0f;
    if (!outlineOf(character, outline, advance))
        return false;
    addGlyph(character, outline, advance);
    // Kerning pairs are stored with the left-hand glyph, which must therefore have been added
    // already.
    addKerningOf(character, FT_Get_Char_Index(face->face, static_cast<FT_ULong>(character)));
    return true;
}

void OutlineTypeface::addKerningOf(juce::juce_wchar character, unsigned glyphIndex)
{
    auto* f = face->face;
    if ((f->face_flags & FT_FACE_FLAG_KERNING) == 0)
        return;
    FT_UInt rightIndex = 0;
    // Visits each character the face maps, until FreeType sets the index to 0, so the cost of
    // loading one glyph grows with the size of the map.
    for (auto right = FT_Get_First_Char(f, &rightIndex); rightIndex != 0;
         right = FT_Get_Next_Char(f, right, &rightIndex))
    {
        FT_Vector kerning{};
        if (FT_Get_Kerning(f, glyphIndex, rightIndex, FT_KERNING_UNSCALED, &kerning) == 0 && kerning.x != 0)
            addKerningPair(character, static_cast<juce::juce_wchar>(right),
                           static_cast<float>(kerning.x) * face->unitScale());
    }
}
} // namespace quorvel::ui
