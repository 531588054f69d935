#pragma once

#include <juce_graphics/juce_graphics.h>

// The geometry of the uploader's panel in plate units (320 wide, origin at the plate's top left,
// y downwards). The painting places words, keys and editors with it, and the art generator cuts the
// glass panes, wells and key beds of the plate pictures from the very same numbers, so the pictures
// and the painting can never drift apart.
namespace uploader
{
struct PlateRect
{
    float x, y, w, h;

    constexpr float right() const { return x + w; }
    constexpr float bottom() const { return y + h; }
    constexpr float midY() const { return y + h / 2.0f; }
    juce::Rectangle<float> toRect() const { return {x, y, w, h}; }
};

// Plate units to panel pixels: scale, then offset on both axes.
inline constexpr float plateWidth = 320.0f;
inline constexpr float panelScale = 1.1f;
inline constexpr float panelInset = 18.0f;
// The pictures carry 2.2 pixels per plate unit, twice the panel's scale.
inline constexpr float artDensity = 2.2f;

// The plate's outline: a rounded rectangle inset half a unit from the plate rectangle.
inline constexpr float plateCorner = 10.0f;

// A plate rectangle in panel pixels, where hit areas and editors live.
inline juce::Rectangle<float> plateToPanel(juce::Rectangle<float> plate)
{
    return {panelInset + panelScale * plate.getX(), panelInset + panelScale * plate.getY(),
            panelScale * plate.getWidth(), panelScale * plate.getHeight()};
}

// Plate heights in panel pixels, per face.
inline constexpr int plateIdlePx = 256;
inline constexpr int plateFullPx = 417;
inline constexpr int plateSignInPx = 276;
inline constexpr int plateIntro1Px = 293;
inline constexpr int plateSettingsPx = 310;
inline constexpr int plateSettingsEmptyPx = 216;

// Header strip, logo, the "settings" word, close cross and back chevron.
inline constexpr float headerBottom = 44.5f;
inline constexpr float headerMidY = 25.0f;
inline constexpr PlateRect logoArea{131.181f, 15.91f, 57.637f, 14.85f};
inline constexpr float settingsWordRight = 276.3f;
inline constexpr PlateRect menuKeyBox{283.2f, 12.0f, 26.0f, 26.0f};
inline constexpr PlateRect headerKeyUp{272.727f, 5.9091f, 46.8182f, 45.0f};
inline constexpr PlateRect headerKeyPressed{280.0f, 5.9091f, 35.9091f, 39.5455f};
inline constexpr PlateRect closeCross{23.709f, 21.5f, 7.0f, 7.0f};
inline constexpr PlateRect closeBox{19.209f, 17.0f, 16.0f, 16.0f};

// Dark glass panes: the words drawn on "glass" lie on them.
inline constexpr PlateRect dropGlass{23.709f, 56.864f, 272.755f, 149.8f};      // Idle, Intro1: the drop zone
inline constexpr PlateRect linkGlass{23.709f, 56.864f, 272.755f, 104.8f};      // Full: file, waveform, link
inline constexpr PlateRect signInGlass{23.709f, 56.864f, 272.755f, 94.8f};     // SignedOut, Intro2
inline constexpr PlateRect bounceNoteGlass{23.709f, 70.264f, 272.755f, 53.0f}; // SettingsEmpty

// The waveform on the Full face's glass: 109 bars across the box, mirrored about its middle.
inline constexpr PlateRect waveBox{29.709f, 75.864f, 260.754f, 66.8f};
inline constexpr float waveMidY = 109.264f;
inline constexpr float waveHalfHeight = 33.4f;
inline constexpr int waveBars = 109;

// Left and right margins of words inside the glass panes.
inline constexpr float glassTextLeft = 29.709f;
inline constexpr float glassTextRight = 290.464f;
inline constexpr float glassCentreX = 160.086f;
// Labels printed on the plate start here.
inline constexpr float labelLeft = 23.709f;

// Rows: a label on the plate and a well for its value, a choice or a text field.
inline constexpr float rowWellX = 100.582f;
inline constexpr float rowWellWidth = 195.645f;
inline constexpr float rowWellHeight = 21.0f;
inline constexpr float rowValueX = 106.582f;
inline constexpr float rowValueWidth = 171.645f;
inline constexpr float rowChevronX = 287.227f;
inline constexpr PlateRect rowWellAt(float middleY)
{
    return {rowWellX, middleY - rowWellHeight / 2.0f, rowWellWidth, rowWellHeight};
}

// Text fields (the editors sit inside them).
inline constexpr PlateRect r_full_name{100.582f, 174.664f, 195.927f, 22.3f};
inline constexpr PlateRect r_full_message{100.582f, 203.755f, 195.927f, 22.3f};
inline constexpr PlateRect r_full_pin{100.582f, 261.937f, 195.927f, 22.3f};
inline constexpr PlateRect r_settings_pin{100.582f, 176.255f, 195.927f, 22.3f};

// Rows of the Full face.
inline constexpr float fullNameY = 185.814f;
inline constexpr float fullMessageY = 214.905f;
inline constexpr float fullExpiryY = 243.346f;
inline constexpr float fullPinY = 273.087f;
inline constexpr float fullDownloadsY = 301.528f;
inline constexpr float fullBottomY = 345.028f;

// The Settings face.
inline constexpr float settingsFolderLabelY = 62.864f;
inline constexpr PlateRect lampRect{21.3608f, 78.3685f, 19.5455f, 16.3636f};
inline constexpr float folderLineY = 85.014f;
inline constexpr float folderTextX = 53.609f;
inline constexpr float changeTagRight = 288.763f;
inline constexpr PlateRect folderWell{47.609f, folderLineY - 10.5f, 248.855f, 21.0f};
inline constexpr float settingsStateY = 108.164f;
inline constexpr float stopWatchingRight = 296.291f;
inline constexpr float settingsSendsLabelY = 136.164f;
inline constexpr float settingsExpiryY = 157.664f;
inline constexpr float settingsPinY = 187.405f;
inline constexpr float settingsDownloadsY = 215.846f;
inline constexpr float settingsCopyLinkY = 244.937f;

// Orange keys: the key's middle line per face, the key box and the three pictures around it.
inline constexpr float signInKeyY = 185.664f;    // SignedOut, Intro2
inline constexpr float introNextKeyY = 230.864f; // Intro1
inline constexpr float bounceKeyY = 160.864f;    // SettingsEmpty
inline constexpr float orangeLabelRight = 271.936f;
inline constexpr float orangeBoxX = 277.836f;
inline constexpr float orangeBoxSize = 21.4546f;
inline constexpr PlateRect orangeKeyBoxAt(float cy)
{
    return {orangeBoxX, cy - orangeBoxSize / 2.0f, orangeBoxSize, orangeBoxSize};
}
inline constexpr PlateRect orangeUpAt(float cy)
{
    return {265.836f, cy - 25.0f, 52.7273f, 42.7273f};
}
inline constexpr PlateRect orangePressedAt(float cy)
{
    return {272.655f, cy - 23.1818f, 45.9091f, 42.7273f};
}
inline constexpr PlateRect orangeUnavailableAt(float cy)
{
    return {277.655f, cy - 23.1818f, 40.9091f, 40.9091f};
}

// Tag buttons (the transport key, "change", the confirm card's key).
inline constexpr float tagHeight = 13.3f;
inline constexpr float tagPadding = 6.0f;
} // namespace uploader
