#pragma once

#include <juce_graphics/juce_graphics.h>

namespace quorvel
{
/** One line of text that must stay within a width: shortened with "…" when it is wider. The line is measured
    again only when the text, the font or the width changes, so a long title from the network costs its
    measuring once, not at every paint.

    Only the first kMaxCharacters characters of a text are ever looked at: no line of the face holds that many,
    and a text of any length then costs the same. Message thread only. */
class FittedLine
{
public:
    static constexpr int kMaxCharacters = 256;

    /** The part of a text that a line can show: its first kMaxCharacters characters and one more, so that a
        longer text is still seen to need shortening. Cheap for a text of any length. */
    static juce::String head(const juce::String& text);

    /** The text as it fits within width in the font. */
    const juce::String& fit(const juce::String& text, const juce::Font& font, float width);

    /** The width of a line of text in the font, as the face measures its lines. */
    static float widthOf(const juce::String& text, const juce::Font& font);

private:
    friend struct ReceiverFaceTestSeam;

    static juce::String shorten(const juce::String& text, const juce::Font& font, float width);

    juce::String source;
    juce::Font sourceFont;
    float sourceWidth = -1.0f;
    juce::String fitted;
};
} // namespace quorvel
