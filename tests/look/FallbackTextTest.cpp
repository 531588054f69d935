// Text in any script: characters the embedded faces lack come from a system font, never as the face's box,
// and lower case is lower case in every script that has cases.
#include <GlyphSizing.h>
#include <OutlineTypeface.h>
#include <TavloLook.h>

#include <gtest/gtest.h>

namespace
{
using quorvel::ui::OutlineTypeface;

struct Script
{
    // Becomes the end of the test's name, so it has to be letters, digits or underscores and
    // different for each script.
    const char* name;
    const char* text; // three different characters that the words face does not have
};

const Script scripts[] = {
    {"Japanese", "\xe6\x9d\xb1\xe4\xba\xac\xe3\x81\x82"},          // 東京あ
    {"Arabic", "\xd8\xb3\xd9\x84\xd9\x85"},                        // سلم
    {"Hebrew", "\xd7\xa9\xd7\x9c\xd7\x95"},                        // שלו
    {"emoji", "\xf0\x9f\x8e\xb5\xf0\x9f\x8e\xb8\xf0\x9f\x9a\x80"}, // 🎵🎸🚀
};

class TextInAnyScript : public ::testing::TestWithParam<Script>
{
protected:
    // The ratio is a plain 0.5 and not measured: the checks below compare with the font's own
    // height, so the exact size does not matter.
    const juce::Font font =
        quorvel::ui::fontForInkHeight(quorvel::ui::createWordsTypeface(), 0.5f, quorvel::ui::glyphs::wordsXHeight);
    const juce::String text = juce::String::fromUTF8(GetParam().text);
};

// A face's placeholder box is one shape for every character it lacks; real glyphs of different characters differ.
TEST_P(TextInAnyScript, EachCharacterDrawsItsOwnShapeFromASystemFont)
{
    // hasOutline belongs to OutlineTypeface, so the cast also proves that the sized font still
    // carries that face.
    auto* words = dynamic_cast<OutlineTypeface*>(font.getTypefacePtr().get());
    ASSERT_NE(words, nullptr);
    for (auto p = text.getCharPointer(); !p.isEmpty();)
        ASSERT_FALSE(words->hasOutline(p.getAndAdvance())) << "the words face has it: no fallback to show";

    juce::GlyphArrangement line;
    // The two Latin letters make the line start in the words face and change to another font
    // partway, as mixed text would.
    quorvel::ui::addLineOfText(line, font, "ab" + text, 0.0f, 0.0f);
    // Length counts characters, not bytes: the nine bytes of the Japanese sample are three
    // characters, so five glyphs are expected.
    ASSERT_EQ(line.getNumGlyphs(), 2 + text.length());

    std::vector<juce::Path> shapes;
    // Starts at 2 to pass over the "ab", which also means there is a glyph before each one looked
    // at.
    for (int i = 2; i < line.getNumGlyphs(); ++i)
    {
        const auto& glyph = line.getGlyph(i);
        juce::Path shape;
        glyph.createPath(shape);
        ASSERT_FALSE(shape.getBounds().isEmpty()) << "character " << i - 2 << " draws no ink";
        // Moved back to its own left edge; otherwise two identical boxes would differ merely by
        // their place on the line.
        shape.applyTransform(juce::AffineTransform::translation(-glyph.getLeft(), 0.0f));
        EXPECT_GE(glyph.getLeft(), line.getGlyph(i - 1).getLeft()) << "glyphs follow each other";
        EXPECT_LT(glyph.getBounds().getHeight(), 3.0f * font.getHeight()) << "at the line's size";
        shapes.push_back(shape);
    }
    // Compares each pair once: for three shapes, 0 with 1, 0 with 2 and 1 with 2. One repeated
    // placeholder would make a pair equal.
    for (size_t a = 0; a < shapes.size(); ++a)
        for (size_t b = a + 1; b < shapes.size(); ++b)
            EXPECT_NE(shapes[a].getBounds().toString() + shapes[a].toString(),
                      shapes[b].getBounds().toString() + shapes[b].toString())
                << "characters " << a << " and " << b << " draw the same shape";

    // The measured width has to include the fallback characters as well, or text laid out by it
    // would overrun its space.
    EXPECT_GT(quorvel::ui::lineWidth(font, "ab" + text), quorvel::ui::lineWidth(font, "ab"));
}

INSTANTIATE_TEST_SUITE_P(Scripts, TextInAnyScript, ::testing::ValuesIn(scripts),
                         [](const auto& info) { return std::string(info.param.name); });

// JUCE's own layout serves as the reference: for text the face covers, the fallback path must not
// move or resize a single glyph.
TEST(TextInAnyScript, LatinTextStaysInTheWordsFace)
{
    const auto words = quorvel::ui::createWordsTypeface();
    const auto font = juce::Font(words).withHeight(10.0f);
    juce::GlyphArrangement ours, plain;
    quorvel::ui::addLineOfText(ours, font, "live from studio b", 0.0f, 0.0f);
    plain.addLineOfText(font, "live from studio b", 0.0f, 0.0f);
    ASSERT_EQ(ours.getNumGlyphs(), plain.getNumGlyphs());
    for (int i = 0; i < ours.getNumGlyphs(); ++i)
        EXPECT_EQ(ours.getGlyph(i).getBounds(), plain.getGlyph(i).getBounds()) << i;
}

TEST(LowerCase, EveryScriptWithCasesAsLatin)
{
    struct Case
    {
        const char* upper;
        const char* lower;
    };
    // Bytes are spelled out so that the source file's encoding plays no part. Lowering has to work
    // on characters: the last letter of the Cyrillic sample goes from d0 a0 to d1 80, so both
    // bytes change. The final row has no cases and must come back as it was.
    const Case cases[] = {
        {"Studio B", "studio b"},
        {"\xc3\x84RGER \xc3\x96L", "\xc3\xa4rger \xc3\xb6l"},                             // ÄRGER ÖL
        {"\xef\xbc\xb3\xef\xbc\xb4\xef\xbc\xa1", "\xef\xbd\x93\xef\xbd\x94\xef\xbd\x81"}, // ＳＴＡ (full width)
        {"\xce\xa9\xce\x9c\xce\x95\xce\x93\xce\x91", "\xcf\x89\xce\xbc\xce\xb5\xce\xb3\xce\xb1"}, // ΩΜΕΓΑ
        {"\xd0\x9c\xd0\x98\xd0\xa0", "\xd0\xbc\xd0\xb8\xd1\x80"},                                 // МИР
        {"\xe6\x9d\xb1\xe4\xba\xac \xd7\xa9", "\xe6\x9d\xb1\xe4\xba\xac \xd7\xa9"},               // 東京 ש: no cases
    };
    for (const auto& c : cases)
        EXPECT_EQ(quorvel::ui::lowerCase(juce::String::fromUTF8(c.upper)), juce::String::fromUTF8(c.lower)) << c.upper;
}
} // namespace
