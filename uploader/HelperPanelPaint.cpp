/*
 * Draws the panel from its current state, back to front: shadow, plate, header, face, then the
 * overlays. The first two are kept as images at the display's scale and drawn in panel pixels;
 * after them paint sets a transform, and the rest is given in plate units. Text goes through word,
 * save for the initial in the account picture, and fittedWord adds the ways of making a long line
 * fit. Each paint also leaves a record of itself in sections, drawnWords and menuLines, which are
 * emptied at its start.
 */
#include "HelperPanel.h"

#include "DemoTexts.h"
#include "ExpiryChoices.h"
#include "PanelLayout.h"

#include <GlyphSizing.h>
#include <TavloLook.h>
#include <UploaderArt.h>

#include <cmath>

// The panel's painting: a cached drop shadow, the plate picture of the face, the header, the face's words,
// keys, fields and waveform, and the two overlays, from the same plate geometry that cut the plate pictures. It
// only draws: the hit areas and the editors are laid out beforehand (HelperPanelLayout.cpp).
namespace
{
using namespace uploader;

const juce::Colour kInk(0xff1d1d1b);
const juce::Colour kLight(0xffe2e1db);
const juce::Colour kGrey(0xff969591);
const juce::Colour kOrange(0xffe29646);
// Dark enough that the tag's light words read at 4.5:1.
const juce::Colour kTagBg(0xff986028);
const juce::Colour kTagInk(0xfffaf0e1);
const juce::Colour kTrail(0xffcdcdc8);
const juce::Colour kTrailDim(0xff57564f);
const juce::Colour kMenuBg(27, 27, 26);
const juce::Colour kRule(0xff3a3937);
const juce::Colour kAmber(166, 64, 23);

// Has to equal the size the layout file measures with; both take it from the same glyph constant.
constexpr float wordSize = quorvel::ui::glyphs::wordsXHeight;
// A line up to this much wider than its room is set condensed to fit; a wider one breaks or is shortened.
constexpr float maxCondensedOverflow = 1.06f;
// Words printed on the light plate in grey: the grey of the glass reads at under 2:1 there, this one at 4.5:1
// and more on every plate tone.
const juce::Colour kPlateGrey(0xff54534f);
// The second line of a line broken in two lies this far below the first.
constexpr float lineStep = 12.0f;
constexpr float largeSize = 7.4f;
constexpr int alignLeft = -1, alignCentre = 0, alignRight = 1;
// The looks of the orange key. orangeKey draws any value other than pressed or unavailable as up.
constexpr int upState = 0, pressedState = 1, unavailableState = 2;

bool hasArea(juce::Rectangle<float> r)
{
    return r.getWidth() > 0.0f && r.getHeight() > 0.0f;
}

// Laid out at the origin: callers measure the glyphs first and then move them into place, because
// centred and right-aligned text needs its width before its position.
juce::GlyphArrangement layOut(const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    quorvel::ui::addLineOfText(glyphs, font, text, 0.0f, 0.0f);
    return glyphs;
}

float widthOf(const juce::GlyphArrangement& glyphs)
{
    return glyphs.getBoundingBox(0, -1, true).getWidth();
}

float widthOf(const juce::Font& font, const juce::String& text)
{
    return widthOf(layOut(font, text));
}

void strokePolyline(juce::Graphics& g, std::initializer_list<juce::Point<float>> points, juce::Colour colour)
{
    // The first point starts the line and the others extend it. The width of 0.85 is in plate
    // units because the callers run under paint's transform.
    juce::Path path;
    bool first = true;
    for (auto point : points)
    {
        if (first)
            path.startNewSubPath(point);
        else
            path.lineTo(point);
        first = false;
    }
    g.setColour(colour);
    g.strokePath(path, juce::PathStrokeType(0.85f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

juce::Image decode(const char* data, int size)
{
    return juce::ImageCache::getFromMemory(data, size);
}

juce::String expiryLabel(int index)
{
    // An index out of range is pulled to the nearest entry, so -1 shows the first label and one
    // past the end shows the last. This needs at least one entry in kExpiry.
    const auto clamped = static_cast<size_t>(juce::jlimit(0, static_cast<int>(kExpiry.size()) - 1, index));
    return juce::String(kExpiry[clamped].label).toLowerCase();
}

juce::String percentOf(float progress)
{
    // Rounded to the nearest whole number: 0.426 reads 43% and 0.996 already reads 100%. A
    // negative progress reads 0%.
    return juce::String(static_cast<int>(std::round(100.0f * juce::jmax(progress, 0.0f)))) + "%";
}

// The placeholder waveform's envelope across the track.
float placeholderEnvelope(float position)
{
    // The bounds are tested in rising order, so each step begins where the one before ends: 0.40
    // is past 0.08 and 0.38 and gives 0.3, and from 0.84 on the value is 0.45.
    if (position < 0.08f)
        return 0.25f;
    if (position < 0.38f)
        return 0.6f;
    if (position < 0.46f)
        return 0.3f;
    if (position < 0.84f)
        return 0.9f;
    return 0.45f;
}
} // namespace

const HelperPanel::Art& HelperPanel::art()
{
    using namespace UploaderArt;
    // Decoded on first use and kept for the life of the program. The pictures are matched to Art's
    // members by position, so the order here must follow the declaration. Their addresses stay the
    // same, which paintPlate relies on to recognise a picture.
    static const Art pictures{
        decode(plate_idle_png, plate_idle_pngSize),
        decode(plate_full_png, plate_full_pngSize),
        decode(plate_signin_png, plate_signin_pngSize),
        decode(plate_intro1_png, plate_intro1_pngSize),
        decode(plate_settings_png, plate_settings_pngSize),
        decode(plate_settings_empty_png, plate_settings_empty_pngSize),
        decode(key_orange_up_png, key_orange_up_pngSize),
        decode(key_orange_pressed_png, key_orange_pressed_pngSize),
        decode(key_orange_unavailable_png, key_orange_unavailable_pngSize),
        decode(key_header_up_png, key_header_up_pngSize),
        decode(key_header_pressed_png, key_header_pressed_pngSize),
        decode(lamp_bright_png, lamp_bright_pngSize),
    };
    return pictures;
}

const juce::Image& HelperPanel::plateFor(Face face)
{
    const auto& pictures = art();
    switch (face)
    {
    case Face::Idle:
        return pictures.plate_idle;
    case Face::Full:
        return pictures.plate_full;
    case Face::Intro1:
        return pictures.plate_intro1;
    case Face::Settings:
        return pictures.plate_settings;
    case Face::SettingsEmpty:
        return pictures.plate_settings_empty;
    case Face::SignedOut:
    case Face::Intro2:
        // These two faces share the sign-in plate. paintPlate keeps its resampled copy by picture
        // and scale, not by height, so faces that share a picture must also share their plate
        // height.
        break;
    }
    return pictures.plate_signin;
}

juce::Font HelperPanel::numbersFont() const
{
    return quorvel::ui::fontForInkHeight(numbersTypeface, numbersDigitRatio, quorvel::ui::glyphs::digitHeight);
}

juce::String HelperPanel::fitted(const juce::String& text, float maxWidth, float xHeight) const
{
    // Takes one character at a time off the end until the rest fits with the ellipsis, and drops
    // spaces left before it. If not even one character fits, the ellipsis is returned alone. Each
    // try lays out the text again, so this is for short lines.
    const auto font = wordsFont(xHeight);
    if (widthOf(font, text) <= maxWidth)
        return text;
    const juce::String ellipsis = juce::String::charToString(0x2026);
    for (int n = text.length() - 1; n >= 1; --n)
    {
        const auto candidate = text.substring(0, n).trimEnd() + ellipsis;
        if (widthOf(font, candidate) <= maxWidth)
            return candidate;
    }
    return ellipsis;
}

juce::String HelperPanel::specLine() const
{
    // Builds the line from what is known: a lossless file at 44100 Hz with 24 bits gives "lossless
    // - 44.1 / 24", a lossy one at 48000 Hz gives its kind and "48". Bits are left out for lossy
    // kinds, and without a sample rate the kind stands alone.
    auto line = lossyKind.isNotEmpty() ? lossyKind : juce::String("lossless");
    if (sampleRate <= 0.0)
        return line;
    const auto kHz = sampleRate / 1000.0;
    const bool whole = juce::approximatelyEqual(kHz, std::floor(kHz));
    line << " - " << (whole ? juce::String(static_cast<int>(kHz)) : juce::String(kHz, 1));
    if (lossyKind.isEmpty() && bitsPerSample > 0)
        line << " / " << bitsPerSample;
    return line;
}

juce::String HelperPanel::fmtTime(double seconds)
{
    // Rounded down, so 221.9 s reads 3:41, and a negative time reads 0:00. There is no hours part:
    // 3725 s reads 62:05.
    const auto whole = juce::jmax(0LL, static_cast<long long>(std::floor(seconds)));
    return juce::String(whole / 60) + ":" + juce::String(whole % 60).paddedLeft('0', 2);
}

juce::Image HelperPanel::debugPicture()
{
    // A colour gradient that stands in for a photo. Red runs from 120 to 230, green from 90 to 160
    // and blue from 150 down to 90, so the casts to eight bits lose nothing.
    juce::Image picture(juce::Image::RGB, 48, 48, false);
    for (int i = 0; i < 48; ++i)
        for (int j = 0; j < 48; ++j)
            picture.setPixelAt(i, j,
                               juce::Colour(static_cast<juce::uint8>(120 + 110 * i / 47),
                                            static_cast<juce::uint8>(90 + 70 * j / 47),
                                            static_cast<juce::uint8>(150 - 60 * i / 47)));
    return picture;
}

void HelperPanel::placeEditor(juce::TextEditor& editor, float x, float y, float width, float height, bool locked)
{
    // Editors are child components placed in panel pixels, outside paint's transform, so its scale
    // and inset are applied by hand. The text area is 6 units in from each side and 1 from top and
    // bottom; fieldText starts its text at the same 6.
    editor.setBounds(juce::roundToInt(panelInset + panelScale * (x + 6.0f)),
                     juce::roundToInt(panelInset + panelScale * (y + 1.0f)),
                     juce::roundToInt(panelScale * (width - 12.0f)), juce::roundToInt(panelScale * (height - 2.0f)));
    const auto colour = locked ? kGrey : kLight;
    // Recolouring also sets the editor's colour for new text, so the next layout finds it equal
    // and skips the work. fieldText reads that colour when it draws for a hidden editor.
    if (editor.findColour(juce::TextEditor::textColourId) != colour)
        editor.applyColourToAllText(colour, true);
}

void HelperPanel::paint(juce::Graphics& g)
{
    const PaintTimer timer;
    // The timings are summed up by phaseEnd and the words are appended as they are drawn, so
    // without these resets they would run on from one paint to the next. With the menu closed,
    // menuLines stays empty.
    sections = {};
    drawnWords.clear();
    menuLines.clear();

    const auto face = currentFace();
    const auto plateHeight = plateHeightOf(face);
    auto phaseStart = juce::Time::getMillisecondCounterHiRes();
    // Closes one phase and starts the next at the same instant, so no time falls between them.
    // Body covers the face and both overlays.
    const auto phaseEnd = [&phaseStart](double& section)
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        section += now - phaseStart;
        phaseStart = now;
    };

    paintShadow(g, plateHeight);
    phaseEnd(sections.shadow);

    paintPlate(g, face);
    phaseEnd(sections.panel);

    const juce::Graphics::ScopedSaveState saved(g);
    // From here on a plate coordinate x lands at panelInset + panelScale * x. The shadow and the
    // plate were drawn before this because their images are already sized for the screen.
    g.addTransform(juce::AffineTransform::scale(panelScale).translated(panelInset, panelInset));
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);

    paintHeader(g, face);
    phaseEnd(sections.header);

    // The overlays follow the face so that they cover it, and the confirm card comes last, as it
    // is also the first to get a click.
    paintFace(g, face);
    if (menuOpen)
        paintMenu(g);
    if (dlConfirmOpen)
        paintDlConfirm(g, face);
    phaseEnd(sections.body);
}

void HelperPanel::paintShadow(juce::Graphics& g, int plateHeight)
{
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const juce::Rectangle<float> key(panelInset, panelInset, panelScale * plateWidth, static_cast<float>(plateHeight));
    // Blurring a shadow is costly, so it is done again just when the plate's rectangle or the
    // display scale changes. The height is part of the rectangle, so a face of another height
    // makes a new shadow.
    if (!shadowImage.isValid() || shadowKey != key || !juce::approximatelyEqual(shadowScale, scale))
    {
        // The image covers the whole component in physical pixels, at scale 2 twice its width and
        // height. The lower limit of 1 keeps an unsized component from asking for an empty image.
        shadowImage =
            juce::Image(juce::Image::ARGB, juce::jmax(1, juce::roundToInt(static_cast<float>(getWidth()) * scale)),
                        juce::jmax(1, juce::roundToInt(static_cast<float>(getHeight()) * scale)), true);
        juce::Graphics shadowContext(shadowImage);
        // Lets the drawing below use panel coordinates whatever the scale. The last line of this
        // method undoes the scale when the image is put on the screen.
        shadowContext.addTransform(juce::AffineTransform::scale(scale));
        juce::Path plate;
        plate.addRoundedRectangle(19.0f, 19.0f, 350.0f, static_cast<float>(juce::jmax(plateHeight - 2, 0)), 6.0f);
        juce::DropShadow(juce::Colour(0x59000000), 22, {0, 8}).drawForPath(shadowContext, plate);
        shadowKey = key;
        shadowScale = scale;
    }
    // The plate covers the shadow opaquely except at its rim and round corners; blending only the
    // visible ring keeps the shadow cheap on every repaint.
    const juce::Graphics::ScopedSaveState saved(g);
    const auto inner = key.toNearestInt().reduced(2);
    // The two exclusions form a cross: one strip runs the full height and stops short of the
    // sides, the other runs the full width and stops short of top and bottom. What is left is the
    // outer rim and four corner squares, each large enough for the rounding plus 2 pixels.
    const auto cornerRoom = juce::roundToInt(panelScale * plateCorner) + 2;
    g.excludeClipRegion(inner.reduced(cornerRoom, 0));
    g.excludeClipRegion(inner.reduced(0, cornerRoom));
    g.drawImageTransformed(shadowImage, juce::AffineTransform::scale(1.0f / shadowScale));
}

// The plate picture stretched into the plate rectangle. Resampling the large picture on every repaint
// would dominate the cost of a paint, so the resampled picture is kept per picture and display scale and
// then drawn pixel for pixel.
void HelperPanel::paintPlate(juce::Graphics& g, Face face)
{
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto& source = plateFor(face);
    const auto plateHeight = static_cast<float>(plateHeightOf(face));
    // Compares the address of the picture, not its contents; this works because art keeps its
    // images in place. Moving the window to a display with another scale makes a new copy.
    if (plateSource != &source || !juce::approximatelyEqual(plateScale, scale))
    {
        plateImage = juce::Image(juce::Image::ARGB, juce::jmax(1, juce::roundToInt(panelScale * plateWidth * scale)),
                                 juce::jmax(1, juce::roundToInt(plateHeight * scale)), true);
        juce::Graphics plateContext(plateImage);
        plateContext.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
        // Stretches the whole source over the target, whatever its own proportions are.
        plateContext.drawImage(source, plateImage.getBounds().toFloat());
        plateSource = &source;
        plateScale = scale;
    }
    g.drawImageTransformed(plateImage,
                           juce::AffineTransform::scale(1.0f / plateScale).translated(panelInset, panelInset));
}

void HelperPanel::paintFace(juce::Graphics& g, Face face)
{
    // The counterpart of layOutFace: a new face needs a case in both, or it is drawn without areas
    // or clickable without a picture.
    switch (face)
    {
    case Face::Idle:
        paintIdle(g);
        break;
    case Face::Full:
        paintFull(g);
        break;
    case Face::SignedOut:
        paintSignedOut(g);
        break;
    case Face::Intro1:
        paintIntro1(g);
        break;
    case Face::Intro2:
        paintIntro2(g);
        break;
    case Face::Settings:
        paintSettings(g);
        break;
    case Face::SettingsEmpty:
        paintSettingsEmpty(g);
        break;
    }
}

// Draws one line and returns its box. y is the middle of the line, not the baseline; x is its left
// edge, middle or right edge by align. surface has no effect on the drawing and just goes into the
// record as the name of what the text lies on.
juce::Rectangle<float> HelperPanel::word(juce::Graphics& g, const juce::String& text, float x, float y,
                                         juce::Colour colour, int align, float size, bool numbers, const char* surface,
                                         float condensed)
{
    // Empty text is neither drawn nor recorded, and the empty box tells the caller that nothing is
    // there; paintFullGlassStaged uses this for its status.
    if (text.isEmpty())
        return {};
    auto font = numbers ? numbersFont() : wordsFont(size);
    // Set before the glyphs are laid out, so the measured width is already the condensed one and
    // the alignment below comes out right.
    font.setHorizontalScale(condensed);
    auto glyphs = layOut(font, text);
    const auto width = widthOf(glyphs);
    const auto left = align < 0 ? x : (align == 0 ? x - width / 2.0f : x - width);
    // Half the difference of ascent and descent puts the line's middle on y. With an ascent of 9,
    // a descent of 3 and y 100 the baseline is 103, and the line reaches from 94 to 106.
    const auto baseline = y + (font.getAscent() - font.getDescent()) / 2.0f;
    glyphs.moveRangeOfGlyphs(0, -1, left, baseline);
    g.setColour(colour);
    glyphs.draw(g);
    const juce::Rectangle<float> line(left, baseline - font.getAscent(), width, font.getHeight());
    // Recorded in panel pixels with the full height of the font. The box returned below is in
    // plate units and two x-heights high instead, like the one from wordBox.
    drawnWords.push_back({text, font.getTypefaceName(), colour.toDisplayString(false), surface, plateToPanel(line)});
    return {left, y - size, width, 2.0f * size};
}

juce::Rectangle<float> HelperPanel::fittedWord(juce::Graphics& g, const juce::String& text, float x, float y,
                                               juce::Colour colour, int align, float maxWidth, const char* surface,
                                               float secondLineY)
{
    const auto font = wordsFont(wordSize);
    const auto width = widthOf(font, text);
    // The steps are tried from the least change to the greatest. With room for 100, a line of 98
    // is drawn as it is and one of 105 is set at about 0.95 of its width. One of 107 is broken in
    // two if a second line is allowed, otherwise shortened.
    if (width <= maxWidth)
        return word(g, text, x, y, colour, align, wordSize, false, surface);
    if (width <= maxWidth * maxCondensedOverflow)
        return word(g, text, x, y, colour, align, wordSize, false, surface, maxWidth / width);
    // Goes through the spaces from the right, so the first line keeps as many words as fit,
    // counting what condensing can save. A space at the very start is no place to break, as the
    // first line would be empty.
    if (secondLineY > 0.0f)
        for (int space = text.lastIndexOfChar(' '); space > 0; space = text.substring(0, space).lastIndexOfChar(' '))
        {
            const auto first = text.substring(0, space).trimEnd();
            if (widthOf(font, first) > maxWidth * maxCondensedOverflow)
                continue;
            // Both halves go through this method again without a second line of their own. Each
            // may therefore be condensed, and the second shortened, but there are never more than
            // two lines.
            const auto top = fittedWord(g, first, x, y, colour, align, maxWidth, surface);
            const auto bottom =
                fittedWord(g, text.substring(space + 1).trimStart(), x, secondLineY, colour, align, maxWidth, surface);
            return top.getUnion(bottom);
        }
    // Reached when no second line is allowed or no break leaves a first part that fits, such as
    // one long word.
    return word(g, fitted(text, maxWidth, wordSize), x, y, colour, align, wordSize, false, surface);
}

juce::Rectangle<float> HelperPanel::orangeKey(juce::Graphics& g, float cy, const juce::String& label, int state)
{
    const auto& pictures = art();
    // Each look has its own picture and its own rectangle. The box returned does not depend on the
    // look, so the space beside the key stays the same when it is pressed or unavailable.
    if (state == pressedState)
        g.drawImage(pictures.key_orange_pressed, orangePressedAt(cy).toRect());
    else if (state == unavailableState)
        g.drawImage(pictures.key_orange_unavailable, orangeUnavailableAt(cy).toRect());
    else
        g.drawImage(pictures.key_orange_up, orangeUpAt(cy).toRect());
    word(g, label, orangeLabelRight, cy, state == unavailableState ? kPlateGrey : kInk, alignRight, wordSize, false,
         "plate");
    return orangeKeyBox(cy, label);
}

juce::Rectangle<float> HelperPanel::tagButton(juce::Graphics& g, const juce::String& label, float right, float middle)
{
    const auto width = widthOf(wordsFont(wordSize), label);
    g.setColour(kTagBg);
    // The coloured tag ends exactly at right, while the box returned comes from tagBox and is a
    // little larger. Callers that need the painted left edge add 2 to its x. tagBox has numbers of
    // its own, so a change of tagPadding or tagHeight has to be carried over there.
    g.fillRect(right - width - tagPadding, middle - tagHeight / 2.0f, width + tagPadding, tagHeight);
    word(g, label, right - (width + tagPadding) / 2.0f, middle, kTagInk, alignCentre, wordSize, false, "tag");
    return tagBox(label, right, middle);
}

void HelperPanel::chevronDown(juce::Graphics& g, float x, float y, juce::Colour colour)
{
    // The points lie around x and y as the centre, 7.15 units across and 3.65 high.
    strokePolyline(g, {{x - 3.575f, y - 1.825f}, {x, y + 1.825f}, {x + 3.575f, y - 1.825f}}, colour);
}

void HelperPanel::choiceRow(juce::Graphics& g, const juce::String& label, float y, const juce::String& value,
                            juce::Colour valueColour, bool chevron)
{
    word(g, label, labelLeft, y, kInk, alignLeft, wordSize, false, "plate");
    // An empty value leaves the well blank. The chevron marks a row that opens a menu, so callers
    // turn it off when the row is locked.
    if (value.isNotEmpty())
        fittedWord(g, value, rowValueX, y, valueColour, alignLeft, rowValueWidth, "glass");
    if (chevron)
        chevronDown(g, rowChevronX, y, kLight);
}

void HelperPanel::fieldText(juce::Graphics& g, const juce::TextEditor& editor, float x, float y, float width,
                            float height, const juce::String& placeholder, bool shortenHidden)
{
    const auto text = editor.getText();
    const auto textX = x + 6.0f;
    const auto textY = y + height / 2.0f;
    // There are three cases. An empty field gets its placeholder whether or not the editor is
    // visible; a filled but hidden editor has its text painted here, so the text stays on view
    // under an overlay; a visible one with text draws itself. shortenHidden chooses whether a
    // hidden text is cut to the field's width.
    if (text.isEmpty())
        word(g, placeholder, textX, textY, kGrey, alignLeft, wordSize, false, "glass");
    else if (!editor.isVisible() && shortenHidden)
        fittedWord(g, text, textX, textY, editor.findColour(juce::TextEditor::textColourId), alignLeft, width - 12.0f,
                   "glass");
    else if (!editor.isVisible())
        word(g, text, textX, textY, editor.findColour(juce::TextEditor::textColourId), alignLeft, wordSize, false,
             "glass");
}

void HelperPanel::paintHeader(juce::Graphics& g, Face face)
{
    const auto& pictures = art();
    // The key looks pressed from mouse down and stays so for as long as the menu is open.
    if (menuOpen || menuKeyPressed)
        g.drawImage(pictures.key_header_pressed, headerKeyPressed.toRect());
    else
        g.drawImage(pictures.key_header_up, headerKeyUp.toRect());

    quorvel::ui::drawTavloLogoIn(g, logoArea.toRect(), quorvel::ui::tavlologo::ink);

    word(g, "settings", settingsWordRight, headerMidY, kInk, alignRight, wordSize, false, "plate");

    if (face == Face::Settings || face == Face::SettingsEmpty)
    {
        // The middle point is the leftmost, so the chevron points left towards leaving the
        // settings.
        strokePolyline(g, {{27.534f, 21.425f}, {23.884f, 25.0f}, {27.534f, 28.575f}}, kInk);
        word(g, "back", 31.709f, headerMidY, kInk, alignLeft, wordSize, false, "plate");
        return;
    }
    juce::Path cross;
    cross.startNewSubPath(closeCross.x, closeCross.y);
    cross.lineTo(closeCross.right(), closeCross.bottom());
    // A new sub-path lifts the pen, otherwise a third line would join the two strokes of the
    // cross.
    cross.startNewSubPath(closeCross.x, closeCross.bottom());
    cross.lineTo(closeCross.right(), closeCross.y);
    g.setColour(kInk);
    g.strokePath(cross, juce::PathStrokeType(0.85f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

juce::String HelperPanel::fileLine() const
{
    // The demo states come first because they show a name without a staged file. The long one is
    // taken from the name field, so it follows what is typed there.
    if (demoLongName)
        return typed(&HelperPanel::nameEditor) + ".wav";
    if (demoStaged)
        return demotexts::trackTitle() + ".wav";
    return staged.getFileName();
}

void HelperPanel::paintIdle(juce::Graphics& g)
{
    // Replaces all other text of the glass, notice included, while one file is held over the
    // panel.
    if (dragOver)
    {
        word(g, "let go to upload", glassCentreX, 131.764f, kOrange, alignCentre, largeSize, false, "glass");
        return;
    }
    // Whole megabytes of 1048576 bytes: a limit of 524288000 bytes reads 500, and a remainder is
    // dropped.
    const auto limitMb = static_cast<long long>(client.maxFileBytes / 1048576);
    word(g, "drop your track here", glassCentreX, 124.764f, kLight, alignCentre, largeSize, false, "glass");
    word(g, "wav, aiff, flac or mp3 - up to " + juce::String(limitMb) + " mb", glassCentreX, 140.764f, kGrey,
         alignCentre, wordSize, false, "glass");
    // A notice, such as the one for a file that is not audio, takes the place of the hint, so the
    // two never overlap.
    if (notice.isNotEmpty())
        word(g, notice, glassCentreX, 194.664f, kOrange, alignCentre, wordSize, false, "glass");
    else
        word(g, "or click to choose one", glassCentreX, 194.664f, kGrey, alignCentre, wordSize, false, "glass");
}

void HelperPanel::paintSignedOut(juce::Graphics& g)
{
    word(g, "sign in to use tavlo", glassCentreX, 101.264f, kLight, alignCentre, largeSize, false, "glass");
    const bool signingIn = client.state.load() != quorvel::ListenLaterClient::idle;
    // Why the last sign-in ended without one ("Sign-in didn't finish. Try again.") takes the second line.
    if (signingIn || client.statusText.isEmpty())
        word(g, "(it's free)", glassCentreX, 117.264f, kLight, alignCentre, largeSize, false, "glass");
    else
        fittedWord(g, client.statusText, glassCentreX, 117.264f, kGrey, alignCentre, glassTextRight - glassTextLeft,
                   "glass");
    // The key looks pressed while the client is busy, which matches clickFace: a click in that
    // time starts no second sign-in.
    orangeKey(g, signInKeyY, signInKeyLabel(), signingIn ? pressedState : upState);
}

void HelperPanel::paintIntro1(juce::Graphics& g)
{
    const auto limitMb = static_cast<long long>(client.maxFileBytes / 1048576);
    word(g, "drop a track here,", glassCentreX, 123.764f, kLight, alignCentre, largeSize, false, "glass");
    word(g, "get a private link", glassCentreX, 139.764f, kLight, alignCentre, largeSize, false, "glass");
    word(g, "wav, aiff, flac or mp3 - up to " + juce::String(limitMb) + " mb", glassCentreX, 194.664f, kGrey,
         alignCentre, wordSize, false, "glass");
    // Label and height are repeated from layOutFace, which measures the clickable box with them;
    // both places have to change together.
    orangeKey(g, introNextKeyY, "next", upState);
}

void HelperPanel::paintIntro2(juce::Graphics& g)
{
    word(g, "or never open this at all", glassCentreX, 93.264f, kLight, alignCentre, largeSize, false, "glass");
    word(g, "bounce from your DAW into a folder: it sends", glassCentreX, 113.264f, kGrey, alignCentre, wordSize, false,
         "glass");
    word(g, "itself and files the finished ones.", glassCentreX, 127.264f, kGrey, alignCentre, wordSize, false,
         "glass");
    // As with the first beat, this label and "maybe later" below appear again in layOutFace and
    // must stay the same there.
    orangeKey(g, signInKeyY, "set up bounce folder", upState);
    word(g, "maybe later", labelLeft, signInKeyY, kInk, alignLeft, wordSize, false, "plate");
    word(g, "you can set this up any time in settings.", glassCentreX, 215.664f, kPlateGrey, alignCentre, wordSize,
         false, "plate");
}

void HelperPanel::paintSettingsEmpty(juce::Graphics& g)
{
    word(g, "drop a bounce in a folder and it sends itself.", glassCentreX, 89.764f, kGrey, alignCentre, wordSize,
         false, "glass");
    word(g, "finished files move to a sent folder.", glassCentreX, 103.764f, kGrey, alignCentre, wordSize, false,
         "glass");
    word(g, "not watching", 47.609f, bounceKeyY, kInk, alignLeft, wordSize, false, "plate");
    orangeKey(g, bounceKeyY, "set up bounce folder", upState);
}

void HelperPanel::paintSettings(juce::Graphics& g)
{
    word(g, "bounce folder", labelLeft, settingsFolderLabelY, kInk, alignLeft, wordSize, false, "plate");
    if (watching)
        g.drawImage(art().lamp_bright, lampRect.toRect());
    // Drawn before the path because its left edge sets how much room the path has. The 2 leads
    // from the box returned to the painted edge, and 4 more are kept as a gap.
    const auto change = tagButton(g, "change", changeTagRight, folderLineY);
    const auto tagLeft = change.getX() + 2.0f;

    auto folder = bounceFolderPath;
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFullPathName();
    // The separator is part of the test so that just the home folder itself or something inside it
    // is shortened. With /home/me as home, /home/me/music becomes ~/music, while /home/me2 stays
    // as it is and does not turn into ~2.
    if (home.isNotEmpty() && (folder == home || folder.startsWith(home + juce::File::getSeparatorString())))
        folder = "~" + folder.substring(home.length());
    fittedWord(g, folder, folderTextX, folderLineY, kLight, alignLeft, tagLeft - 4.0f - folderTextX, "glass");

    juce::String state = "not watching";
    // The count is mentioned from the first track on: 0 gives "watching" alone, 1 gives "1 track"
    // and 2 gives "2 tracks".
    if (watching)
        state = sentCount > 0 ? "watching - " + juce::String(sentCount) +
                                    (sentCount == 1 ? " track sent from this folder" : " tracks sent from this folder")
                              : juce::String("watching");
    // The state line ends short of "stop watching" so the two never run into each other.
    const auto stateRoom = watching
                               ? stopWatchingRight - widthOf(wordsFont(wordSize), "stop watching") - 6.0f - labelLeft
                               : stopWatchingRight - labelLeft;
    // Given a second line, so a long state breaks at a space before anything is cut off.
    fittedWord(g, state, labelLeft, settingsStateY, kPlateGrey, alignLeft, stateRoom, "plate",
               settingsStateY + lineStep);
    if (watching)
        word(g, "stop watching", stopWatchingRight, settingsStateY, kInk, alignRight, wordSize, false, "plate");

    word(g, "tracks the folder sends", labelLeft, settingsSendsLabelY, kInk, alignLeft, wordSize, false, "plate");
    choiceRow(g, "disappears in", settingsExpiryY, expiryLabel(bounceExpiryIdx), kLight, true);
    word(g, "pin", labelLeft, settingsPinY, kInk, alignLeft, wordSize, false, "plate");
    const auto& pin = r_settings_pin;
    // Tested for null because painting, unlike the layout, does not look at fieldsKept to know
    // whether the editors exist.
    if (settingsPinEditor != nullptr)
        fieldText(g, *settingsPinEditor, pin.x, pin.y, pin.w, pin.h, "no pin", false);
    choiceRow(g, "downloads", settingsDownloadsY,
              bounceAllowDownload ? "anyone with the link can download" : "off - listen only", kLight, true);
    choiceRow(g, "copy link", settingsCopyLinkY, bounceCopiesLink ? "on - copied when sent" : "off - notification only",
              kLight, true);
}

void HelperPanel::paintFull(juce::Graphics& g)
{
    if (sent)
        paintFullGlassSent(g);
    else
        paintFullGlassStaged(g);
    // The rows are painted the same way before and after sending; paintFullRows reads sent for
    // itself and dims them.
    paintFullRows(g);
    paintFullBottom(g);
}

void HelperPanel::paintFullGlassSent(juce::Graphics& g)
{
    word(g, "your link", glassTextLeft, 66.864f, kGrey, alignLeft, wordSize, false, "glass");
    word(g, expiryLabel(expiryIdx), glassTextRight, 66.864f, kOrange, alignRight, wordSize, false, "glass");
    // The scheme is dropped to leave more of the link on view, and what is still too long is
    // shortened. This affects the display alone, since the string is built for this call.
    word(g, fitted(linkShown().replace("https://", ""), 248.754f, largeSize), glassCentreX, 107.264f, kLight,
         alignCentre, largeSize, false, "glass");
    // A notice (sharing is not available, say) takes the hint's place.
    if (notice.isNotEmpty())
        fittedWord(g, notice, glassCentreX, 125.264f, kOrange, alignCentre, 260.754f, "glass", 125.264f + lineStep);
    else
        word(g, "click to copy it again", glassCentreX, 125.264f, kGrey, alignCentre, wordSize, false, "glass");
    // The name and the specification share one line here because the sent state has no transport
    // tag at the right to leave room for.
    fittedWord(g, fileLine() + " - " + specLine(), glassTextLeft, 151.664f, kGrey, alignLeft, 260.754f, "glass");
}

void HelperPanel::paintFullGlassStaged(juce::Graphics& g)
{
    const bool clientBusy = client.state.load() != quorvel::ListenLaterClient::idle;
    const bool upload = uploadingShown();
    // Read once so that the bars and the percentage in this paint agree even if the upload moves
    // on meanwhile.
    const auto clientProgress = juce::jlimit(0.0f, 1.0f, client.uploadProgress->load());
    const auto length = transport.getLengthInSeconds();
    // The lit share of the waveform. An upload comes before the audition: while the client is busy
    // the bars show its progress. At 30 s of 120 s an audition lights a quarter. With neither
    // under way it stays 1, so an untouched track is fully lit.
    float progress = 1.0f;
    if (demoUploading)
        progress = 0.42f;
    else if (clientBusy && !linkRequested)
        progress = clientProgress;
    else if (length > 0.0 && (transport.getCurrentPosition() > 0.0 || transport.isPlaying()))
        progress = static_cast<float>(transport.getCurrentPosition() / length);

    paintWaveform(g, progress);

    // The status is drawn before the file name because the name gets whatever room it leaves. If
    // there is no status, this stays empty and the name has the whole line.
    juce::Rectangle<float> status;
    const auto statusAt = [&](const juce::String& text, bool numbers)
    { status = word(g, text, glassTextRight, 66.864f, kOrange, alignRight, wordSize, numbers, "glass"); };
    // An upload comes first: a percentage while it is under way, and "encoding" once everything
    // has gone up but the client is still at work. Then comes the wait for a sign-in, then the
    // duration. The transport's length is preferred for that, and the thumbnail's is used while
    // the transport has none.
    if (upload)
    {
        if (demoUploading)
            statusAt("42%", true);
        else if (clientProgress < 1.0f)
            statusAt(percentOf(clientProgress), true);
        else
            statusAt("encoding", false);
    }
    else if (uploadPending)
        statusAt("waiting for sign-in", false);
    else if (const auto drawn = thumbnail != nullptr ? thumbnail->getTotalLength() : 0.0; length > 0.0 || drawn > 0.0)
        statusAt(fmtTime(length > 0.0 ? length : drawn), true);
    else if (demoStaged)
        statusAt("3:41", true);

    // Keeps 8 units free between the name and the status.
    const auto nameWidth = hasArea(status) ? status.getX() - 8.0f - glassTextLeft : 260.755f;
    fittedWord(g, fileLine(), glassTextLeft, 66.864f, kGrey, alignLeft, nameWidth, "glass");

    const auto transportKey = tagButton(g, transportKeyLabel(), glassTextRight, 151.664f);

    // A client message appears here as long as there is no link. Once there is one,
    // paintFullBottom shows the message by its key, so the same text does not appear twice.
    const bool error = !upload && client.statusText.isNotEmpty() && client.linkUrl.isEmpty() && !demoStaged;
    // The line has room for one thing, so the most pressing one wins: the audio device starting,
    // then a notice, then a client error, and the file's specification if there is none of these.
    juce::String line = specLine();
    if (deviceOpening)
        line = "starting audio...";
    else if (notice.isNotEmpty())
        line = notice;
    else if (error)
        line = client.statusText;
    const auto tagLeft = transportKey.getX() + 2.0f;
    fittedWord(g, line, glassTextLeft, 151.664f, (error || notice.isNotEmpty()) ? kOrange : kGrey, alignLeft,
               tagLeft - 8.0f - glassTextLeft, "glass");
}

void HelperPanel::paintWaveform(juce::Graphics& g, float progress)
{
    // A file that cannot be auditioned gets no bars at all, not even the placeholder, and
    // waveformClickable leaves its area dead too.
    if (auditionUnreadable)
        return;
    const auto total = thumbnail != nullptr ? thumbnail->getTotalLength() : 0.0;
    const bool fromThumbnail = total > 0.0;
    const int channels = fromThumbnail ? juce::jmax(1, thumbnail->getNumChannels()) : 1;
    // The loudest point of the track sets the full height, so quiet tracks fill the glass as well.
    // The floor of 0.02 keeps near silence from being blown up: a level of 0.01 comes to one half,
    // not to full height. It also keeps the division below from meeting a zero.
    const auto peak = fromThumbnail ? juce::jmax(thumbnail->getApproximatePeak(), 0.02f) : 1.0f;
    // A fixed seed gives the placeholder the same bars on every repaint; otherwise they would jump
    // with each one.
    juce::Random random(7);
    const auto pitch = waveBox.w / static_cast<float>(waveBars);

    juce::RectangleList<float> bright, dim;
    for (int i = 0; i < waveBars; ++i)
    {
        const auto position = static_cast<float>(i) / static_cast<float>(waveBars);
        float half = 0.0f;
        if (fromThumbnail)
        {
            float level = 0.0f;
            // Each bar stands for an equal slice of the track and shows the loudest sample range
            // of any channel in it, so sound on one side alone is not halved.
            const auto start = i * total / waveBars;
            const auto end = (i + 1) * total / waveBars;
            for (int channel = 0; channel < channels; ++channel)
            {
                float low = 0.0f, high = 0.0f;
                thumbnail->getApproximateMinMax(start, end, channel, low, high);
                level = juce::jmax(level, std::abs(low), std::abs(high));
            }
            // The power below 1 lifts quiet parts: a level of a quarter of the peak is drawn at
            // about 0.41 of the full height instead of 0.25. The limit of 1 is needed because the
            // levels and the peak are both approximate.
            half = waveHalfHeight * std::pow(juce::jmin(1.0f, level / peak), 0.65f);
        }
        else
            half = waveHalfHeight * placeholderEnvelope(position) * (0.55f + 0.45f * random.nextFloat());
        half = juce::jmax(half, 0.3f);
        // The bar is 0.9 wide and centred in its pitch. After this it is lit if progress lies
        // beyond its left edge: with progress 0 no bar is lit, and with 1 all are, as the last
        // position stays below 1.
        const juce::Rectangle<float> bar(waveBox.x + (static_cast<float>(i) + 0.5f) * pitch - 0.45f, waveMidY - half,
                                         0.9f, 2.0f * half);
        (progress > position ? bright : dim).addWithoutMerging(bar);
    }
    // The bars were gathered in two lists so that each colour is filled in one call instead of one
    // call per bar.
    g.setColour(kTrail);
    g.fillRectList(bright);
    g.setColour(kTrailDim);
    g.fillRectList(dim);
}

void HelperPanel::paintFullRows(juce::Graphics& g)
{
    // After sending, the values turn grey and the chevrons go, in step with clickFace, which no
    // longer opens the menus then.
    const auto valueColour = sent ? kGrey : kLight;
    word(g, "name", labelLeft, fullNameY, kInk, alignLeft, wordSize, false, "plate");
    word(g, "message", labelLeft, fullMessageY, kInk, alignLeft, wordSize, false, "plate");
    choiceRow(g, "disappears in", fullExpiryY, expiryLabel(expiryIdx), valueColour, !sent);
    word(g, "pin", labelLeft, fullPinY, kInk, alignLeft, wordSize, false, "plate");
    choiceRow(g, "downloads", fullDownloadsY, allowDownload ? "anyone with the link can download" : "off - listen only",
              valueColour, !sent);
    // Uses the same rectangles that layOutShown gives the editors, so text painted for a hidden
    // editor appears in its own field.
    const std::pair<juce::TextEditor*, std::pair<const PlateRect*, const char*>> fields[] = {
        {nameEditor.get(), {&r_full_name, "track name"}},
        {messageEditor.get(), {&r_full_message, "add a message"}},
        {pinEditor.get(), {&r_full_pin, "no pin"}},
    };
    for (const auto& [editor, place] : fields)
    {
        const auto& r = *place.first;
        if (editor != nullptr)
            fieldText(g, *editor, r.x, r.y, r.w, r.h, place.second, true);
    }
}

void HelperPanel::paintFullBottom(juce::Graphics& g)
{
    if (sent)
    {
        const auto share = orangeKey(g, fullBottomY, "share link", upState);
        const auto another = word(g, "send another", labelLeft, fullBottomY, kInk, alignLeft, wordSize, false, "plate");
        // Centred in the gap between the two: if "send another" ends at 80 and the share key
        // begins at 180, the words stand around 130. It shows for as long as copiedFlash is above
        // zero.
        if (copiedFlash > 0)
            word(g, "link copied", (another.getRight() + share.getX()) / 2.0f, fullBottomY, kPlateGrey, alignCentre,
                 wordSize, false, "plate");
        return;
    }
    const bool clientIdle = client.state.load() == quorvel::ListenLaterClient::idle;
    const bool linkExists = client.linkUrl.isNotEmpty() || demoStaged;
    // The order of the tests matters: a requested link shows the key pressed even while the client
    // is busy. Otherwise it is up when a link exists and the client is idle, and unavailable in
    // the remaining cases.
    const auto key = orangeKey(g, fullBottomY, goKeyLabel(),
                               linkRequested                                ? pressedState
                               : linkExists && clientIdle && !demoUploading ? upState
                                                                            : unavailableState);
    // The key's box includes its label, which changes with the state, so the room for the line is
    // worked out from the box just drawn.
    const auto room = key.getX() - labelLeft - 8.0f;
    // While the link is being fetched neither text appears, since the key's label already says so.
    if ((!clientIdle && !linkRequested) || demoUploading)
        bottomLine(g, "uploading - fill these in meanwhile", room, kPlateGrey);
    else if (!linkRequested && client.statusText.isNotEmpty() && linkExists)
        bottomLine(g, client.statusText, room, kAmber);
}

// The Full face's bottom line beside its key: one line on the key's middle, or two around it.
void HelperPanel::bottomLine(juce::Graphics& g, const juce::String& text, float room, juce::Colour colour)
{
    // The same limit as in fittedWord, so a line that condensing can save stays on the key's
    // middle. A longer one starts 6 units above it and goes on 6 below.
    if (widthOf(wordsFont(wordSize), text) <= room * maxCondensedOverflow)
        fittedWord(g, text, labelLeft, fullBottomY, colour, alignLeft, room, "plate");
    else
        fittedWord(g, text, labelLeft, fullBottomY - lineStep / 2.0f, colour, alignLeft, room, "plate",
                   fullBottomY + lineStep / 2.0f);
}

void HelperPanel::paintMenu(juce::Graphics& g)
{
    // Test and offsets are those of layOutMenu and have to change with it. The card grows from 110
    // units to 163 with an account, and the quit row adds 31, which makes 194 with both.
    const bool accountLook = signedInShown() && !demoSignedOutMenu;
    const float extra = accountLook ? 53.0f : 0.0f;
    const float quitRow = offersQuit ? 31.0f : 0.0f;
    g.setColour(kMenuBg);
    g.fillRoundedRectangle(108.0f, 46.0f, 200.0f, 110.0f + extra + quitRow, 6.0f);
    // menuLines collects what the menu shows from top to bottom, beginning with which kind of
    // picture was drawn.
    menuLines.add(paintPicture(g, {118.0f, 58.0f, 24.0f, 24.0f}, accountLook));

    const auto menuWord = [&](const juce::String& text, float x, float y, juce::Colour colour)
    { word(g, text, x, y, colour, alignLeft, wordSize, false, "menu"); };
    const auto rule = [&](float y)
    {
        g.setColour(kRule);
        g.fillRect(118.0f, y, 180.0f, 0.6f);
    };

    if (accountLook)
    {
        const auto name = demoAccount ? juce::String(demotexts::accountName) : client.name;
        const auto email = demoAccount ? juce::String(demotexts::accountEmail) : client.email;
        // An account without a name is titled by its email address, so the line is not left blank.
        const auto title = quorvel::ui::lowerCase(name.isNotEmpty() ? name : email);
        fittedWord(g, title, 150.0f, 65.0f, kLight, alignLeft, 148.0f, "menu");
        fittedWord(g, email, 150.0f, 76.0f, kGrey, alignLeft, 148.0f, "menu");
        menuLines.add(title);
        menuLines.add(email);
    }
    else
    {
        menuWord("sign in", 150.0f, 70.0f, kLight);
        menuLines.add("sign in");
    }
    rule(88.0f);

    menuWord("open the studio", 118.0f, 104.0f, kLight);
    menuLines.add("open the studio");

    // These two rows take up the 53 units of extra, and everything below is moved down by them.
    // Each word stands at the middle of its row: "settings" at 135 in an area from 124 to 146.
    if (accountLook)
    {
        rule(119.0f);
        menuWord("settings", 118.0f, 135.0f, kLight);
        menuWord("sign out", 118.0f, 157.0f, kLight);
        menuLines.add("settings");
        menuLines.add("sign out");
    }
    // Without an account this rule is at 119, right under the studio row; with one it is at 172,
    // under "sign out".
    rule(119.0f + extra);
    const auto version = "tavlo uploader " + quorvel::ui::buildLine().toLowerCase();
    menuWord(version, 118.0f, 135.0f + extra, kGrey);
    menuLines.add(version);

    // The row's area runs from 155 to 177 plus extra, so the word at 166 is in its middle.
    if (offersQuit)
    {
        rule(150.0f + extra);
        menuWord("quit tavlo uploader", 118.0f, 166.0f + extra, kLight);
        menuLines.add("quit tavlo uploader");
    }
}

juce::String HelperPanel::paintPicture(juce::Graphics& g, juce::Rectangle<float> r, bool accountLook)
{
    juce::Path disc;
    disc.addEllipse(r);
    // Signed out, a plain head and shoulders is drawn. Its measures are shares of the width, and
    // the heights use the width as well, so the rectangle is expected to be square, as the one
    // from paintMenu is.
    if (!accountLook)
    {
        g.setColour(kLight);
        g.fillPath(disc);
        const auto x = r.getX(), y = r.getY(), w = r.getWidth();
        juce::Path figure;
        figure.addEllipse(x + 0.36f * w, y + 0.2f * w, 0.28f * w, 0.28f * w);
        figure.startNewSubPath(x + 0.2f * w, y + 0.86f * w);
        figure.cubicTo(x + 0.24f * w, y + 0.55f * w, x + 0.76f * w, y + 0.55f * w, x + 0.8f * w, y + 0.86f * w);
        figure.closeSubPath();
        g.setColour(kGrey);
        g.fillPath(figure);
        return "picture: default";
    }

    const auto source = demoAccount ? juce::String("debug") : client.avatar;
    // The picture is decoded just when its source changes, not on every paint. The old image is
    // dropped first, so a source that cannot be decoded leaves none. It is not tried again until
    // the source changes, and the initial is shown meanwhile.
    if (source != pictureSource)
    {
        pictureSource = source;
        pictureImage = {};
        if (source == "debug")
            pictureImage = debugPicture();
        else if (source.startsWith("data:") && source.containsChar(','))
        {
            // In a data address the content follows the first comma, and what stands before it
            // describes the type. The text after it is read as Base64; if that fails, the image
            // stays empty.
            juce::MemoryOutputStream bytes;
            if (juce::Base64::convertFromBase64(bytes, source.fromFirstOccurrenceOf(",", false, false)))
                pictureImage = juce::ImageFileFormat::loadFrom(bytes.getData(), bytes.getDataSize());
        }
    }
    if (pictureImage.isValid())
    {
        const juce::Graphics::ScopedSaveState saved(g);
        // The clip makes a square photo round. The saved state above ends it at the close of this
        // block, so the menu words drawn later are not cut off.
        g.reduceClipRegion(disc);
        g.drawImage(pictureImage, r, juce::RectanglePlacement::fillDestination);
        return "picture: photo";
    }

    const auto name = demoAccount ? juce::String(demotexts::accountName) : client.name;
    const auto email = demoAccount ? juce::String(demotexts::accountEmail) : client.email;
    // The initial comes from the name, else from the email address, and with neither of them a
    // question mark is shown.
    const auto from = name.isNotEmpty() ? name : email;
    const auto initial = from.isNotEmpty() ? from.substring(0, 1).toUpperCase() : juce::String("?");
    g.setColour(kLight);
    g.fillPath(disc);
    const auto font = quorvel::ui::fontForInkHeight(numbersTypeface, numbersXRatio, 6.6f);
    auto glyphs = layOut(font, initial);
    const auto width = widthOf(glyphs);
    // Centred by hand in the same way as word does it. Since it bypasses word, the initial appears
    // in menuLines through the returned text but not in drawnWords.
    glyphs.moveRangeOfGlyphs(0, -1, r.getCentreX() - width / 2.0f,
                             r.getCentreY() + (font.getAscent() - font.getDescent()) / 2.0f);
    g.setColour(kInk);
    glyphs.draw(g);
    return "picture: initial " + initial;
}

void HelperPanel::paintDlConfirm(juce::Graphics& g, Face face)
{
    // Has to give the same top as layOutDlConfirm, or the keys are clicked beside where they are
    // drawn.
    const auto plateUnits = static_cast<float>(plateHeightOf(face)) / panelScale;
    g.setColour(juce::Colours::black.withAlpha(0.45f));
    // A veil over the plate that shows the face behind is out of reach. It is drawn before the
    // card so that the card itself is not dimmed.
    g.fillRoundedRectangle(2.0f, 2.0f, 316.0f, plateUnits - 4.0f, 9.0f);

    const auto top = (plateUnits - 104.0f) / 2.0f;
    const juce::Rectangle<float> card(42.0f, top, 236.0f, 104.0f);
    g.setColour(kMenuBg);
    g.fillRoundedRectangle(card, 6.0f);

    const auto line = [&](const juce::String& text, float y, juce::Colour colour)
    { word(g, text, 54.0f, top + y, colour, alignLeft, wordSize, false, "menu"); };
    // The texts follow dlPending, so they speak of the state after a yes: turning downloads on
    // asks to allow them, though they are still off while the card is open.
    line(dlPending ? "allow downloads?" : "turn off downloads?", 18.0f, kLight);
    line(dlPending ? "everyone with this link will be able to" : "recipients with this link will no longer", 38.0f,
         kGrey);
    line(dlPending ? "download the file." : "be able to download the file.", 52.0f, kGrey);

    const auto yes = tagButton(g, confirmKeyLabel(), 266.0f, top + 86.0f);
    const auto tagLeft = yes.getX() + 2.0f;
    // Right-aligned 14 units from the painted edge of the tag, as in the layout, because the tag
    // is wider for one wording than for the other.
    word(g, "cancel", tagLeft - 14.0f, top + 86.0f, kLight, alignRight, wordSize, false, "menu");
}
