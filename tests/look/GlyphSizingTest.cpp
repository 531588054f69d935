/*
 * Checks the sizing of fonts by the height of their ink, and the menu look built on it. Sizing is
 * tested by drawing: a face is measured, a font is made for a wanted height, and inkRowsOf counts
 * the pixel rows that the text really covers. The menu tests read the font and colours back from
 * DarkMenu, then draw one highlighted row and look at its pixels.
 */
#include <DarkMenu.h>
#include <GlyphSizing.h>
#include <gtest/gtest.h>

namespace
{
// Ink rows of text drawn on an image large enough to hold it: measured in pixels, independently
// of the path arithmetic the sizing itself uses.
int inkRowsOf(const juce::Font& font, const juce::String& text)
{
    juce::Image image(juce::Image::ARGB, 600, 200, true);
    {
        // The Graphics object has a scope of its own, so that drawing is finished before the
        // pixels are read. The baseline at 150 leaves 150 rows above it and 50 below.
        juce::Graphics g(image);
        g.setColour(juce::Colours::white);
        g.setFont(font);
        g.drawSingleLineText(text, 10, 150);
    }
    // -1 stands for no ink found yet, since row 0 is a valid answer.
    int top = -1, bottom = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y).getAlpha() > 96)
            {
                if (top < 0)
                    top = y;
                bottom = y;
                // One inked pixel is enough for a row. The alpha limit of 96 out of 255 leaves out
                // the faint edge that antialiasing adds.
                break;
            }
    // Both end rows count: ink from row 110 to row 149 is 40 rows. Blank text gives 0.
    return top < 0 ? 0 : bottom - top + 1;
}

// A face from outside the project, so the sizing is not tried on the embedded ones alone. The
// machine running the tests needs the DejaVu fonts at this path.
juce::Typeface::Ptr dejaVuSans()
{
    juce::MemoryBlock data;
    juce::File("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf").loadFileAsData(data);
    return juce::Typeface::createSystemTypefaceFor(data.getData(), data.getSize());
}
} // namespace

TEST(GlyphSizing, EmbeddedFacesLoad)
{
    const auto words = quorvel::ui::createWordsTypeface();
    const auto numbers = quorvel::ui::createNumbersTypeface();
    ASSERT_NE(words, nullptr);
    ASSERT_NE(numbers, nullptr);
    EXPECT_NE(words->getName(), juce::String());
    // Typeface widths are given for a font height of 1, so the two can be compared directly.
    EXPECT_GT(numbers->getStringWidth("0123456789"), words->getStringWidth("0123456789"))
        << "the numbers face is the heavier cut of the same design";
}

TEST(GlyphSizing, SizedInkIsAsTallAsAskedForAnyFace)
{
    using namespace quorvel::ui;
    struct Face
    {
        const char* name;
        juce::Typeface::Ptr typeface;
    };
    const Face faces[] = {
        {"words", createWordsTypeface()},
        {"numbers", createNumbersTypeface()},
        {"dejavu", dejaVuSans()},
    };
    struct Sample
    {
        const char* text;
        float inkHeight;
    };
    const Sample samples[] = {{glyphs::xSample, 40.0f}, {glyphs::xSample, 91.0f}, {glyphs::digitSample, 63.0f}};
    for (const auto& face : faces)
        for (const auto& sample : samples)
        {
            // Each face is measured with the very sample that is drawn afterwards; the 0.5 is the
            // answer for a face without ink for it.
            const auto ratio = measureGlyphHeight(face.typeface, sample.text, 0.5f);
            const auto font = fontForInkHeight(face.typeface, ratio, sample.inkHeight);
            // Rows are whole numbers and a soft edge can gain or lose one, so an asked height of
            // 40 accepts 39 to 41 rows.
            EXPECT_NEAR(inkRowsOf(font, sample.text), sample.inkHeight, 1.5f) << face.name << " " << sample.text;
        }
}

TEST(GlyphSizing, FaceWithoutInkForTheSampleFallsBack)
{
    const auto words = quorvel::ui::createWordsTypeface();
    // A space has a width but no outline, and an empty string has no glyph at all. Both must give
    // back the fallback unchanged, hence the exact comparison.
    EXPECT_EQ(quorvel::ui::measureGlyphHeight(words, " ", 0.52f), 0.52f);
    EXPECT_EQ(quorvel::ui::measureGlyphHeight(words, "", 0.52f), 0.52f);
}

TEST(DarkMenu, UsesTheWordsFaceAtMenuSizeAndTheDarkColours)
{
    using namespace quorvel::ui;
    const auto words = createWordsTypeface();
    const auto ratio = measureGlyphHeight(words, glyphs::xSample, 0.5f);
    auto menu = DarkMenu::create(words, ratio);

    const auto font = menu->getPopupMenuFont();
    EXPECT_EQ(font.getTypefaceName(), words->getName());
    // Multiplying the ratio by the point height gives the ink height, here 5.758 * 1.1 = 6.334.
    // The fallback of 0 makes a face without ink fail the check instead of passing by chance.
    EXPECT_NEAR(measureGlyphHeight(font.getTypefacePtr(), glyphs::xSample, 0.0f) * font.getHeightInPoints(),
                5.758f * 1.1f, 0.01f);

    struct Colour
    {
        int id;
        juce::Colour expected;
    };
    const Colour colours[] = {
        {juce::PopupMenu::backgroundColourId, juce::Colour(27, 27, 26)},
        {juce::PopupMenu::textColourId, juce::Colour(0xffe2e1db)},
        {juce::PopupMenu::headerTextColourId, juce::Colour(0xff969591)},
        {juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(58, 57, 55)},
        {juce::PopupMenu::highlightedTextColourId, juce::Colours::white},
    };
    for (const auto& c : colours)
        EXPECT_EQ(menu->findColour(c.id), c.expected) << std::hex << c.id;
}

TEST(DarkMenu, HighlightedRowIsWhiteOnItsDarkGrey)
{
    using namespace quorvel::ui;
    const auto words = createWordsTypeface();
    auto menu = DarkMenu::create(words, measureGlyphHeight(words, glyphs::xSample, 0.5f));
    juce::Image image(juce::Image::RGB, 200, 24, true);
    {
        juce::Graphics g(image);
        // The row is active and highlighted, with no tick, submenu, shortcut or icon. The last
        // null passes no text colour, so the look's own highlight colour applies.
        menu->drawPopupMenuItem(g, {0, 0, 200, 24}, false, true, true, false, false, "open the studio", {}, nullptr,
                                nullptr);
    }
    // Five pixels from the right edge and near the top, clear of the text, so this shows the row's
    // background.
    EXPECT_EQ(image.getPixelAt(195, 2), juce::Colour(58, 57, 55));
    bool whiteInk = false;
    // Exact white appears where a glyph covers a whole pixel, so one such pixel is proof enough
    // and ends both loops.
    for (int y = 0; y < 24 && !whiteInk; ++y)
        for (int x = 0; x < 200 && !whiteInk; ++x)
            whiteInk = image.getPixelAt(x, y) == juce::Colours::white;
    EXPECT_TRUE(whiteInk);
}
