#include "FittedLine.h"

#include <TavloLook.h>

namespace quorvel
{
namespace
{
const juce::String& ellipsis()
{
    static const juce::String text = juce::String::fromUTF8("\xe2\x80\xa6");
    return text;
}

// String comparison walks both texts, so a text handed back unchanged is recognised by its storage first.
bool sameText(const juce::String& a, const juce::String& b)
{
    return a.getCharPointer().getAddress() == b.getCharPointer().getAddress() || a == b;
}
} // namespace

juce::String FittedLine::head(const juce::String& text)
{
    return text.substring(0, kMaxCharacters + 1);
}

const juce::String& FittedLine::fit(const juce::String& text, const juce::Font& font, float width)
{
    if (sourceWidth == width && sourceFont == font && sameText(source, text))
        return fitted;

    source = text;
    sourceFont = font;
    sourceWidth = width;
    fitted = shorten(head(text), font, width);
    return fitted;
}

float FittedLine::widthOf(const juce::String& text, const juce::Font& font)
{
    return ui::lineWidth(font, text);
}

juce::String FittedLine::shorten(const juce::String& text, const juce::Font& font, float width)
{
    const auto length = text.length();
    if (length <= kMaxCharacters && widthOf(text, font) <= width)
        return text;

    // The longest start of the text that fits with the ellipsis after it.
    int fits = 0;
    int tooLong = juce::jmin(length, kMaxCharacters) + 1;
    while (tooLong - fits > 1)
    {
        const auto middle = (fits + tooLong) / 2;
        if (widthOf(text.substring(0, middle).trimEnd() + ellipsis(), font) <= width)
            fits = middle;
        else
            tooLong = middle;
    }
    const auto shortened = text.substring(0, fits).trimEnd() + ellipsis();
    return widthOf(shortened, font) <= width ? shortened : juce::String();
}
} // namespace quorvel
