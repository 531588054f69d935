// Draws the uploader panel's pictures: six plates, the orange and header keys in their states, the lamp
// and the tray icon. Every pane, well and key bed is cut from the panel's own geometry (PanelLayout.h),
// so the pictures fit the painting exactly. The output is deterministic: the same build writes the same
// bytes. Usage: make_uploader_art <output folder>
#include <PanelLayout.h>
#include <TavloLook.h>

#include <juce_graphics/juce_graphics.h>

#include <iostream>
#include <vector>

namespace
{
using namespace uploader;

// Colours of the hardware.
const juce::Colour plateTop(0xffe6e5df);
const juce::Colour plateBottom(0xffd0cfc8);
const juce::Colour glassTop(0xff1f1f1d);
const juce::Colour glassBottom(0xff131312);
const juce::Colour orangeFaceTop(0xfff0a55e);
const juce::Colour orangeFaceBottom(0xffdc7f3c);
const juce::Colour orangeSkirt(0xffa9561f);
const juce::Colour graphiteTop(0xff41403c);
const juce::Colour graphiteBottom(0xff272724);
const juce::Colour graphiteSkirt(0xff121211);
const juce::Colour lampGlow(0xffe29646);

// Corner radii in plate units: glassCorner rounds the large panes, wellCorner the smaller wells
// cut for fields and rows.
constexpr float glassCorner = 4.0f;
constexpr float wellCorner = 3.0f;

// A tiny deterministic generator for the brushed grain, independent of any library's random numbers.
class Grain
{
public:
    // The seed must not be zero: the shifts and exclusive-ors in next() would turn a zero state
    // into zero again, and every value would then be -0.5.
    explicit Grain(juce::uint32 seed) : state(seed) {}

    // One xorshift step on the 32-bit state. The low 16 bits are then scaled to the range -0.5 to
    // 0.5, both ends included: 0 gives -0.5 and 65535 gives 0.5. The result depends only on the
    // seed and the number of earlier calls, so adding or removing a call shifts all the grain
    // after it.
    float next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<float>(state & 0xffffu) / 65535.0f - 0.5f;
    }

private:
    juce::uint32 state;
};

// The image starts fully transparent, so whatever is not painted stays clear in the PNG. Asking
// for the software image type keeps the drawing in JUCE's own renderer instead of a platform one,
// which the repeatable output relies on.
juce::Image blank(int width, int height)
{
    return juce::Image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
}

// A context drawing in plate units at the pictures' density, with origin at plate point origin.
std::unique_ptr<juce::Graphics> unitContext(juce::Image& image, juce::Point<float> origin = {})
{
    auto g = std::make_unique<juce::Graphics>(image);
    // The translation comes first and the scale second, so origin is given in plate units and
    // lands on pixel 0, 0; a point one unit to its right lands artDensity pixels across. In the
    // other order the origin would be taken as pixels.
    g->addTransform(juce::AffineTransform::translation(-origin.x, -origin.y).scaled(artDensity));
    g->setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    return g;
}

// A gradient that varies only with height, so the x of both points is irrelevant and can stay 0.
// Above y0 and below y1 the end colours simply continue.
juce::ColourGradient vertical(juce::Colour top, float y0, juce::Colour bottom, float y1)
{
    return juce::ColourGradient(top, 0.0f, y0, bottom, 0.0f, y1, false);
}

// Expects a context made by unitContext, since it cancels exactly that scale. The radius and the
// offsets are rounded to whole pixels, so small changes to a style may show no difference.
void softShadow(juce::Graphics& g, const juce::Path& shape, juce::Colour colour, float radiusUnits,
                juce::Point<float> offsetUnits)
{
    // DropShadow works in device pixels; draw it through a path already mapped to them.
    juce::Graphics::ScopedSaveState saved(g);
    const auto toDevice = juce::AffineTransform::scale(artDensity);
    // Undoes the scale but keeps the context's translation: a plate point p, scaled by toDevice
    // below, ends up at (p - origin) * artDensity, the same pixel that ordinary drawing would give
    // it. The saved state restores the unit scale on return.
    g.addTransform(toDevice.inverted());
    auto mapped = shape;
    mapped.applyTransform(toDevice);
    juce::DropShadow(colour, juce::roundToInt(radiusUnits * artDensity),
                     {juce::roundToInt(offsetUnits.x * artDensity), juce::roundToInt(offsetUnits.y * artDensity)})
        .drawForPath(g, mapped);
}

// Shadow cast inside a recess: dark along the top and left edges, fading inwards.
void innerShadow(juce::Graphics& g, juce::Rectangle<float> r, float corner, float depth, float alpha)
{
    juce::Graphics::ScopedSaveState saved(g);
    juce::Path hole;
    hole.addRoundedRectangle(r, corner);
    // The clip is what makes this an inner shadow: the shadow is cast by the frame around the
    // recess, and only the part falling inside the rounded hole is kept.
    g.reduceClipRegion(hole);
    juce::Path frame;
    // With even-odd filling, the large rectangle minus the rounded one leaves a solid frame with a
    // hole. The margin of 12 must stay larger than blur plus shift, or the frame's outer edge
    // would begin to thin the shadow; the deepest use here needs 2.6 + 1.17 = 3.77 units.
    frame.addRectangle(r.expanded(12.0f));
    frame.addRoundedRectangle(r, corner);
    frame.setUsingNonZeroWinding(false);
    // The shift is straight down and grows with depth, so the top edge is darkest and the bottom
    // edge faintest. For a glass pane of depth 2.6 it is 1.17 units.
    softShadow(g, frame, juce::Colours::black.withAlpha(alpha), depth, {0.0f, depth * 0.45f});
}

// A dark glass pane set into the plate: a bevelled cut, the glass, its inner shadow and a faint sheen.
void glassPane(juce::Graphics& g, juce::Rectangle<float> r, float corner)
{
    // The cut: a highlight on the plate below it and a dark rim around it.
    g.setColour(juce::Colours::white.withAlpha(0.75f));
    // The layers go from the largest to the smallest, each covering the middle of the one before
    // and leaving a thin rim. This white one has the size of the grey one that follows but sits
    // 0.55 lower, so only a sliver shows under the bottom edge. Each corner radius grows by the
    // same amount as its rectangle, which keeps the rims evenly wide round the corners.
    g.fillRoundedRectangle(r.expanded(1.1f).translated(0.0f, 0.55f), corner + 1.1f);
    g.setColour(juce::Colour(0xff8b8a84));
    g.fillRoundedRectangle(r.expanded(1.1f), corner + 1.1f);
    g.setGradientFill(vertical(juce::Colour(0xff55544f), r.getY() - 1.0f, juce::Colour(0xff2a2a27), r.getBottom()));
    g.fillRoundedRectangle(r.expanded(0.55f), corner + 0.55f);

    g.setGradientFill(vertical(glassTop, r.getY(), glassBottom, r.getBottom()));
    g.fillRoundedRectangle(r, corner);
    // Must follow the glass fill, which would otherwise cover it, and come before the sheen, which
    // lies on top of the shadow.
    innerShadow(g, r, corner, 2.6f, 0.85f);

    // A faint diagonal sheen across the upper part of the glass.
    juce::Graphics::ScopedSaveState saved(g);
    juce::Path pane;
    pane.addRoundedRectangle(r, corner);
    // Keeps the sheen, whose first corner is the square corner of r, from spilling over the
    // rounded one. The clip lasts until the function returns, so it also holds for the light line
    // at the bottom.
    g.reduceClipRegion(pane);
    juce::Path sheen;
    // A four-sided shape with a slanted right edge, running from 62% of the width at the top to
    // 38% at 55% of the height. On a pane 100 wide and 40 high it goes from x 62 at the top to x
    // 38 at 22 units down.
    sheen.startNewSubPath(r.getX(), r.getY());
    sheen.lineTo(r.getX() + r.getWidth() * 0.62f, r.getY());
    sheen.lineTo(r.getX() + r.getWidth() * 0.38f, r.getY() + r.getHeight() * 0.55f);
    sheen.lineTo(r.getX(), r.getY() + r.getHeight() * 0.55f);
    sheen.closeSubPath();
    g.setGradientFill(juce::ColourGradient(juce::Colours::white.withAlpha(0.045f), r.getX(), r.getY(),
                                           juce::Colours::white.withAlpha(0.0f), r.getX() + r.getWidth() * 0.3f,
                                           r.getY() + r.getHeight() * 0.5f, false));
    g.fillPath(sheen);
    g.setColour(juce::Colours::white.withAlpha(0.06f));
    // A half-unit line just inside the bottom edge, shortened by the corner radius at each end so
    // that it covers only the straight part.
    g.fillRect(r.getX() + corner, r.getBottom() - 0.5f, r.getWidth() - 2.0f * corner, 0.5f);
}

// The recessed bed a key sits in.
void keyBed(juce::Graphics& g, juce::Rectangle<float> box, float corner)
{
    // The same layering as in glassPane, with one rim less: a highlight lowered by half a unit, a
    // rim one unit wide, then the floor. The floor gets lighter towards the bottom, and the inner
    // shadow darkens its top.
    g.setColour(juce::Colours::white.withAlpha(0.7f));
    g.fillRoundedRectangle(box.expanded(1.0f).translated(0.0f, 0.5f), corner + 1.0f);
    g.setGradientFill(vertical(juce::Colour(0xff8e8d87), box.getY(), juce::Colour(0xffb4b3ac), box.getBottom()));
    g.fillRoundedRectangle(box.expanded(1.0f), corner + 1.0f);
    g.setGradientFill(vertical(juce::Colour(0xff5f5e59), box.getY(), juce::Colour(0xff8a8983), box.getBottom()));
    g.fillRoundedRectangle(box, corner);
    innerShadow(g, box, corner, 1.6f, 0.7f);
}

void screw(juce::Graphics& g, juce::Point<float> centre)
{
    const auto r = 2.8f;
    g.setColour(juce::Colours::white.withAlpha(0.8f));
    g.fillEllipse(centre.x - r - 0.3f, centre.y - r + 0.1f, 2.0f * r + 0.6f, 2.0f * r + 0.6f);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xfff4f3ef), centre.x - r, centre.y - r,
                                           juce::Colour(0xff8f8e88), centre.x + r, centre.y + r, false));
    g.fillEllipse(centre.x - r, centre.y - r, 2.0f * r, 2.0f * r);
    g.setColour(juce::Colour(0xff6f6e69));
    g.drawEllipse(centre.x - r, centre.y - r, 2.0f * r, 2.0f * r, 0.3f);
    juce::Path slot;
    slot.addRectangle(-1.9f, -0.3f, 3.8f, 0.6f);
    // The slot is built around 0, 0 so that it turns about its own middle, by 0.6 radians or about
    // 34 degrees, and is moved to the screw afterwards. Moving it first would swing it around the
    // plate's corner.
    slot.applyTransform(juce::AffineTransform::rotation(0.6f).translated(centre));
    g.setColour(juce::Colour(0xff5a5955));
    g.fillPath(slot);
}

// Fine horizontal brushing on every opaque pixel of the plate.
void brush(juce::Image& image, juce::uint32 seed)
{
    Grain grain(seed);
    std::vector<float> rowTone(static_cast<size_t>(image.getHeight()));
    for (auto& tone : rowTone)
        tone = grain.next() * 5.0f;
    juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            auto* p = pixels.getPixelPointer(x, y);
            const auto alpha = p[3];
            // Clear pixels are skipped before grain.next() is called, so the noise sequence also
            // depends on the plate's outline, not only on the image size.
            if (alpha == 0)
                continue;
            // The row tone adds up to 2.5 levels either way and the pixel noise up to 1.5, so an
            // opaque pixel moves by at most 4. The change is scaled by alpha because the stored
            // colours are premultiplied: at alpha 128 a change of 4 becomes about 2.
            const auto delta = (rowTone[static_cast<size_t>(y)] + grain.next() * 3.0f) * alpha / 255.0f;
            // All three colour bytes get the same change, so the grain alters brightness and adds
            // no tint. Limiting to alpha instead of 255 keeps the premultiplied rule that no
            // colour exceeds its alpha, which matters on the smooth edge pixels. The cast drops
            // the fraction, so 198.6 becomes 198.
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<juce::uint8>(juce::jlimit(0.0f, static_cast<float>(alpha), p[c] + delta));
        }
}

// Selects which panes, wells and key beds plate() cuts; a new kind needs a case in its switch and
// a write call in main.
enum class PlateKind
{
    idle,
    full,
    signIn,
    intro1,
    settings,
    settingsEmpty
};

// The drop zone's engraved arrow into a tray, above the words.
void dropSign(juce::Graphics& g)
{
    const auto cx = glassCentreX;
    // A fixed height in plate units, not derived from dropGlass, so the sign has to be moved by
    // hand if that pane moves. The shaft runs from 86 to 99 and the tray floor lies at 104, which
    // leaves 5 units between tip and floor.
    const auto top = 86.0f;
    juce::Path arrow;
    arrow.startNewSubPath(cx, top);
    arrow.lineTo(cx, top + 13.0f);
    arrow.startNewSubPath(cx - 5.0f, top + 8.0f);
    arrow.lineTo(cx, top + 13.0f);
    arrow.lineTo(cx + 5.0f, top + 8.0f);
    arrow.startNewSubPath(cx - 11.0f, top + 12.0f);
    arrow.lineTo(cx - 11.0f, top + 18.0f);
    arrow.lineTo(cx + 11.0f, top + 18.0f);
    arrow.lineTo(cx + 11.0f, top + 12.0f);
    g.setColour(juce::Colour(0xff4a4945));
    // The shaft, the head and the tray are three open lines in one path, stroked together so that
    // they share one width and rounded ends.
    g.strokePath(arrow, juce::PathStrokeType(1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void dropOutline(juce::Graphics& g, juce::Rectangle<float> glass)
{
    juce::Path outline;
    outline.addRoundedRectangle(glass.reduced(4.0f), 2.5f);
    juce::Path dashed;
    const float dashes[] = {2.2f, 1.8f};
    // The two lengths are a dash and a gap, repeating every 4 units; JUCE expects an even count
    // here. The result is the outline of the dashes themselves, which is why it is filled and not
    // stroked.
    juce::PathStrokeType(0.45f).createDashedStroke(dashed, outline, dashes, 2);
    g.setColour(juce::Colour(0xff3c3b38));
    g.fillPath(dashed);
}

// The unlit lamp. Its centre, its lens radius of 3.3 and its small reflection are the same as in
// lampPicture, so the lit picture covers this lens exactly; change both together.
void lampSocket(juce::Graphics& g)
{
    const auto centre = lampRect.toRect().getCentre();
    const auto ring = 4.4f, lens = 3.3f;
    g.setColour(juce::Colours::white.withAlpha(0.8f));
    g.fillEllipse(centre.x - ring, centre.y - ring + 0.4f, 2.0f * ring, 2.0f * ring);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xff7d7c76), centre.x, centre.y - ring,
                                           juce::Colour(0xffcac9c2), centre.x, centre.y + ring, false));
    g.fillEllipse(centre.x - ring, centre.y - ring, 2.0f * ring, 2.0f * ring);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xff5a3c22), centre.x - 1.0f, centre.y - 1.2f,
                                           juce::Colour(0xff20160f), centre.x + lens, centre.y + lens, true));
    g.fillEllipse(centre.x - lens, centre.y - lens, 2.0f * lens, 2.0f * lens);
    g.setColour(juce::Colours::white.withAlpha(0.25f));
    g.fillEllipse(centre.x - 1.7f, centre.y - 2.2f, 1.3f, 0.9f);
}

juce::Image plate(PlateKind kind, int platePx)
{
    // The image is 2 * platePx high while the drawing covers heightUnits * artDensity pixels. The
    // two agree only while artDensity is twice panelScale.
    const auto heightUnits = static_cast<float>(platePx) / panelScale;
    auto image = blank(juce::roundToInt(plateWidth * artDensity), 2 * platePx);
    {
        // The first context lives in its own block so that it is gone before brush works on the
        // pixels directly. Only the bare body is drawn here, so the groove, glass, beds and screws
        // added later stay free of grain.
        auto g = unitContext(image);
        const juce::Rectangle<float> body(0.5f, 0.5f, plateWidth - 1.0f, heightUnits - 1.0f);
        g->setColour(juce::Colour(0xff6d6c67));
        g->fillRoundedRectangle(body, plateCorner);
        g->setGradientFill(vertical(plateTop, 0.0f, plateBottom, heightUnits));
        // Drawn half a unit inside the darker shape, leaving that much of it visible as the
        // plate's edge.
        g->fillRoundedRectangle(body.reduced(0.5f), plateCorner - 0.5f);
        g->setColour(juce::Colours::white.withAlpha(0.9f));
        g->drawRoundedRectangle(body.reduced(0.9f), plateCorner - 0.9f, 0.5f);
    }
    // The seed follows from the height, so each plate height has its own grain and repeats it on
    // every run. For positive heights the sum cannot be zero, as Grain requires.
    brush(image, 0x7a11u + static_cast<juce::uint32>(platePx));

    auto g = unitContext(image);
    // The header's groove.
    g->setColour(juce::Colour(0xffa9a8a1));
    // The groove is a dark half above headerBottom and a light half below it, together one unit
    // high and stopping 6 units short of either side.
    g->fillRect(6.0f, headerBottom - 0.5f, plateWidth - 12.0f, 0.5f);
    g->setColour(juce::Colours::white.withAlpha(0.85f));
    g->fillRect(6.0f, headerBottom, plateWidth - 12.0f, 0.5f);
    // Every plate gets this bed, whatever its kind. It is 1.2 units larger than the key box on
    // each side, so a gap shows around the cap.
    keyBed(*g, menuKeyBox.toRect().expanded(1.2f), 5.5f);

    // Takes the key's middle line, the same measure main uses for the orange key pictures, so a
    // bed and its cap line up when both are given the same height.
    const auto orangeBed = [&](float cy) { keyBed(*g, orangeKeyBoxAt(cy).toRect().expanded(0.6f), 4.0f); };
    const auto well = [&](PlateRect r) { glassPane(*g, r.toRect(), wellCorner); };

    switch (kind)
    {
    case PlateKind::idle:
    case PlateKind::intro1:
        glassPane(*g, dropGlass.toRect(), glassCorner);
        dropOutline(*g, dropGlass.toRect());
        dropSign(*g);
        // This kind is the idle plate with one more key bed, so changes to the shared drawing
        // above affect both.
        if (kind == PlateKind::intro1)
            orangeBed(introNextKeyY);
        break;
    case PlateKind::signIn:
        glassPane(*g, signInGlass.toRect(), glassCorner);
        orangeBed(signInKeyY);
        break;
    case PlateKind::full:
        glassPane(*g, linkGlass.toRect(), glassCorner);
        for (const auto& field : {r_full_name, r_full_message, r_full_pin})
            well(field);
        for (const auto y : {fullExpiryY, fullDownloadsY})
            well(rowWellAt(y));
        orangeBed(fullBottomY);
        break;
    case PlateKind::settings:
        lampSocket(*g);
        well(folderWell);
        for (const auto y : {settingsExpiryY, settingsDownloadsY, settingsCopyLinkY})
            well(rowWellAt(y));
        well(r_settings_pin);
        break;
    case PlateKind::settingsEmpty:
        glassPane(*g, bounceNoteGlass.toRect(), glassCorner);
        orangeBed(bounceKeyY);
        break;
    }
    // The screws are placed from the bottom edge, 9 units up and 9 in from each side, so they
    // follow the plate's height. Nothing in the layout keeps them apart from wells that reach that
    // low.
    for (const auto x : {9.0f, plateWidth - 9.0f})
        screw(*g, {x, heightUnits - 9.0f});
    return image;
}

// A key cap: a skirt below, a face with a soft gradient, a lit top edge and a cast shadow.
struct CapStyle
{
    // main fills this struct by position, so the order of the fields matters: swapping two floats
    // would still compile and change every key. Lengths are in plate units and shadowAlpha runs
    // from 0 to 1.
    juce::Colour faceTop, faceBottom, skirt;
    float size, corner, skirtDepth, shadowAlpha, shadowRadius, shadowDrop, sink;
};

void cap(juce::Graphics& g, juce::Point<float> centre, const CapStyle& style)
{
    // sink lowers the whole cap, with skirt and shadow, which is how a key looks pressed. The
    // raised orange key ends 9.8 + 1.6 = 11.4 units below its centre, the pressed one 9.6 + 0.9 +
    // 0.5 = 11.0.
    const auto box = juce::Rectangle<float>(style.size, style.size).withCentre(centre).translated(0.0f, style.sink);
    juce::Path outline;
    // The outline is the face made longer by skirtDepth. The face is painted over its upper part,
    // so only a strip of that depth remains visible as the skirt.
    outline.addRoundedRectangle(box.withHeight(box.getHeight() + style.skirtDepth), style.corner);
    softShadow(g, outline, juce::Colours::black.withAlpha(style.shadowAlpha), style.shadowRadius,
               {0.0f, style.shadowDrop});
    g.setColour(style.skirt);
    g.fillPath(outline);
    g.setGradientFill(vertical(style.faceTop, box.getY(), style.faceBottom, box.getBottom()));
    g.fillRoundedRectangle(box, style.corner);
    // A soft dish in the middle of the face, and the lit upper edge.
    g.setGradientFill(juce::ColourGradient(juce::Colours::black.withAlpha(0.0f), box.getCentreX(),
                                           box.getY() + box.getHeight() * 0.35f, juce::Colours::black.withAlpha(0.07f),
                                           box.getRight(), box.getBottom(), true));
    // The inset shapes reduce the corner radius as well, so style.corner has to stay above 1.
    g.fillRoundedRectangle(box.reduced(1.2f), style.corner - 1.0f);
    // The face bulges slightly: light gathers on its upper half.
    g.setGradientFill(vertical(juce::Colours::white.withAlpha(0.22f), box.getY(), juce::Colours::white.withAlpha(0.0f),
                               box.getY() + box.getHeight() * 0.55f));
    g.fillRoundedRectangle(box.reduced(0.6f), style.corner - 0.6f);
    g.setColour(juce::Colours::white.withAlpha(0.45f));
    g.drawRoundedRectangle(box.reduced(0.35f), style.corner - 0.35f, 0.4f);
}

// The width and height are in pixels. Only the position of drawnAt is used, as the picture's top
// left corner on the plate; its size is not compared with the pixel size. The picture must be
// large enough for the shadow too, because anything beyond its edges is cut off.
juce::Image keyPicture(int width, int height, PlateRect drawnAt, juce::Point<float> keyCentre, const CapStyle& style,
                       bool menuGlyph)
{
    auto image = blank(width, height);
    auto g = unitContext(image, {drawnAt.x, drawnAt.y});
    cap(*g, keyCentre, style);
    if (menuGlyph)
    {
        // The bars move down with the cap, so they stay in the middle of the face when the key is
        // pressed. They lie 2.8 units apart, each 9 wide and 0.9 high.
        const auto centre = keyCentre.translated(0.0f, style.sink);
        g->setColour(juce::Colour(0xffc9c8c1));
        for (int line = -1; line <= 1; ++line)
            g->fillRoundedRectangle(centre.x - 4.5f, centre.y + 2.8f * static_cast<float>(line) - 0.45f, 9.0f, 0.9f,
                                    0.45f);
    }
    return image;
}

juce::Image lampPicture()
{
    auto image = blank(43, 36);
    auto g = unitContext(image, {lampRect.x, lampRect.y});
    const auto centre = lampRect.toRect().getCentre();
    g->setGradientFill(juce::ColourGradient(lampGlow.withAlpha(0.55f), centre.x, centre.y, lampGlow.withAlpha(0.0f),
                                            centre.x + 8.5f, centre.y, true));
    // The circle's radius of 8.5 equals the length of the gradient, so the glow has faded to
    // nothing at its edge and shows no rim.
    g->fillEllipse(juce::Rectangle<float>(17.0f, 17.0f).withCentre(centre));
    const auto lens = 3.3f;
    g->setGradientFill(juce::ColourGradient(juce::Colour(0xfffff1d8), centre.x - 0.8f, centre.y - 1.0f,
                                            juce::Colour(0xffe2812f), centre.x + lens, centre.y + lens, true));
    g->fillEllipse(centre.x - lens, centre.y - lens, 2.0f * lens, 2.0f * lens);
    g->setColour(juce::Colours::white.withAlpha(0.7f));
    g->fillEllipse(centre.x - 1.7f, centre.y - 2.2f, 1.3f, 0.9f);
    return image;
}

juce::Image trayIcon()
{
    auto image = blank(40, 40);
    // A plain context, so all sizes here are pixels and artDensity plays no part.
    juce::Graphics g(image);
    auto triangle = quorvel::ui::tavlologo::triangle();
    triangle.applyTransform(triangle.getTransformToScaleToFit({5.0f, 6.0f, 30.0f, 28.0f}, true));
    g.setColour(quorvel::ui::tavlologo::orange);
    g.fillPath(triangle);
    // The stroke in the fill's colour rounds the corners and adds one pixel all round. The 30 by
    // 28 box therefore leaves at least 4 clear pixels at the sides and 5 at top and bottom.
    g.strokePath(triangle, juce::PathStrokeType(2.0f, juce::PathStrokeType::curved));
    return image;
}

bool write(const juce::File& folder, const juce::String& name, const juce::Image& image)
{
    const auto file = folder.getChildFile(name);
    // A FileOutputStream appends to a file that already exists, so without this a second run would
    // put the new picture after the old one's bytes.
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    // The stream is checked first, so nothing is encoded when the file could not be opened.
    const bool ok = out.openedOk() && png.writeImageToStream(image, out);
    std::cout << (ok ? "wrote " : "FAILED ") << file.getFullPathName() << " " << image.getWidth() << "x"
              << image.getHeight() << "\n";
    return ok;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: make_uploader_art <output folder>\n";
        return 2;
    }
    // A relative argument is resolved against the current directory, while an absolute path is
    // taken as it is.
    const juce::File folder(juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]));
    folder.createDirectory();

    const CapStyle orangeUp{orangeFaceTop, orangeFaceBottom, orangeSkirt, 19.6f, 3.6f, 1.6f, 0.5f, 2.6f, 1.6f, 0.0f};
    const CapStyle orangePressed{orangeFaceTop.darker(0.12f),
                                 orangeFaceBottom.darker(0.12f),
                                 orangeSkirt,
                                 19.2f,
                                 3.5f,
                                 0.5f,
                                 0.45f,
                                 1.2f,
                                 0.5f,
                                 0.9f};
    const CapStyle orangeUnavailable{juce::Colour(0xffd2cdc4),
                                     juce::Colour(0xffbcb7ae),
                                     juce::Colour(0xff8f8a82),
                                     19.6f,
                                     3.6f,
                                     1.2f,
                                     0.3f,
                                     1.6f,
                                     1.0f,
                                     0.0f};
    const CapStyle headerUp{graphiteTop, graphiteBottom, graphiteSkirt, 23.6f, 4.6f, 1.8f, 0.5f, 2.8f, 1.8f, 0.0f};
    const CapStyle headerPressed{graphiteTop.darker(0.25f),
                                 graphiteBottom.darker(0.2f),
                                 graphiteSkirt,
                                 23.0f,
                                 4.4f,
                                 0.6f,
                                 0.45f,
                                 1.2f,
                                 0.5f,
                                 0.9f};

    // Orange key pictures are placed relative to the key's middle line; draw them for a line at y 0.
    const juce::Point<float> orangeCentre(orangeKeyBoxAt(0.0f).toRect().getCentreX(), 0.0f);
    // The menu key has one fixed place, so its pictures use real plate coordinates and not a line
    // at y 0.
    const auto headerCentre = menuKeyBox.toRect().getCentre();

    bool ok = true;
    // The &= runs every write even after a failure, so one run reports on all pictures; && would
    // skip the rest. A single failure still makes the exit code 1.
    ok &= write(folder, "plate_idle.png", plate(PlateKind::idle, plateIdlePx));
    ok &= write(folder, "plate_full.png", plate(PlateKind::full, plateFullPx));
    ok &= write(folder, "plate_signin.png", plate(PlateKind::signIn, plateSignInPx));
    ok &= write(folder, "plate_intro1.png", plate(PlateKind::intro1, plateIntro1Px));
    ok &= write(folder, "plate_settings.png", plate(PlateKind::settings, plateSettingsPx));
    ok &= write(folder, "plate_settings_empty.png", plate(PlateKind::settingsEmpty, plateSettingsEmptyPx));
    // The position and the centre must refer to the same middle line, here 0, or the cap would be
    // shifted within its picture.
    ok &= write(folder, "key_orange_up.png", keyPicture(116, 94, orangeUpAt(0.0f), orangeCentre, orangeUp, false));
    ok &= write(folder, "key_orange_pressed.png",
                keyPicture(101, 94, orangePressedAt(0.0f), orangeCentre, orangePressed, false));
    ok &= write(folder, "key_orange_unavailable.png",
                keyPicture(90, 90, orangeUnavailableAt(0.0f), orangeCentre, orangeUnavailable, false));
    ok &= write(folder, "key_header_up.png", keyPicture(103, 99, headerKeyUp, headerCentre, headerUp, true));
    ok &= write(folder, "key_header_pressed.png",
                keyPicture(79, 87, headerKeyPressed, headerCentre, headerPressed, true));
    ok &= write(folder, "lamp_bright.png", lampPicture());
    ok &= write(folder, "tavlomenubar2x.png", trayIcon());
    return ok ? 0 : 1;
}
