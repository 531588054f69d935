// Draws the receiver's face art: the three faces in the 2.2x and 3.3x sets, each face's "face.json" and the art
// folder's "MANIFEST.sha256". Every key box and well comes from FaceLayout.h, the numbers the face's code reads
// back from "face.json". The output depends only on this file, FaceLayout.h and Debian's Inter face (the
// engraving): noise comes from fixed seeds, so a second run writes the same bytes.
//
// Usage: tavlo_face_art <output folder>

#include <FaceLayout.h>

#include <juce_cryptography/juce_cryptography.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace
{
namespace layout = quorvel::facelayout;

// Scale and name of a set share an index. writeFace() loops over two sets, so a third needs an
// entry in both arrays and a higher bound there.
constexpr double kSetScales[] = {2.2, 3.3};
constexpr const char* kSetNames[] = {"2.2x", "3.3x"};

// The family's colours: the plate and inks of the panels, the glass, the orange of the logo.
const juce::Colour kGround(238, 238, 236);
// The plate shades from this colour at its top edge to kPlateBottom at its bottom edge.
const juce::Colour kPlateTop(233, 232, 226);
const juce::Colour kPlateBottom(213, 212, 205);
const juce::Colour kGlassEdge(40, 40, 38);
const juce::Colour kWell(27, 27, 26);
// Dark enough that the small engraved words read at 4.5:1 and more against the plate.
const juce::Colour kEngrave(29, 29, 27);
const juce::Colour kOrange(228, 111, 64);

juce::Rectangle<float> rect(const layout::Box& b)
{
    return {b.x, b.y, b.w, b.h};
}

/** What a face is made of: its size, keys, wells and how to draw its panel. */
struct FaceDesign
{
    // Names the output subfolder and also starts the picture paths in the manifest.
    const char* folder;
    // In design units; renderPanel() multiplies by the set's scale and rounds to whole pixels.
    float width, height;
    std::vector<layout::Key> keys;
    std::vector<layout::Well> wells;
    // Called last on the panel, after the grain, edge and screws, with the graphics already scaled
    // to design units.
    std::function<void(juce::Graphics&)> paintPanelDetails;
};

/** One key picture to draw: the key, its state and how to draw it in design units. */
struct KeyPicture
{
    layout::Key key;
    // Becomes part of the file name and the "state" value in "face.json".
    const char* state;
    // Gets the key's whole box, which is also the picture's extent, so shadows and glows beyond it
    // are cut off.
    std::function<void(juce::Graphics&, juce::Rectangle<float>)> paint;
};

// ---- Panel ---------------------------------------------------------------------------------------------------

juce::Rectangle<float> bodyOf(float width, float height)
{
    // Leaves a margin of 3 units on each side, where the ground and the body's shadow show.
    return {3.0f, 3.0f, width - 6.0f, height - 6.0f};
}

// Shared by the shadow, plate, grain and edge. If one of them used another radius, grain or edge
// would leave the plate's outline at the corners.
constexpr float kBodyCorner = 14.0f;

void paintBodyShadow(juce::Graphics& g, juce::Rectangle<float> body)
{
    // Six faint layers add up to a soft edge. Next to the plate all six overlap, for about 16 %
    // black, while the outermost 0.45 units get a single layer of 2.8 %.
    for (int i = 6; i >= 1; --i)
    {
        g.setColour(juce::Colours::black.withAlpha(0.028f));
        g.fillRoundedRectangle(body.expanded(i * 0.45f).translated(0.0f, 0.9f), kBodyCorner + i * 0.45f);
    }
}

void paintPlate(juce::Graphics& g, juce::Rectangle<float> body)
{
    // Both points have x = 0, so the shade varies from top to bottom only.
    g.setGradientFill(juce::ColourGradient(kPlateTop, 0.0f, body.getY(), kPlateBottom, 0.0f, body.getBottom(), false));
    g.fillRoundedRectangle(body, kBodyCorner);
}

// Whether a point lies in a rounded rectangle. The box must be at least twice the corner radius in
// each direction, or the limits below cross over.
bool insideRoundedRect(juce::Rectangle<float> r, float corner, float x, float y)
{
    if (!r.contains(x, y))
        return false;
    // The nearest point of the box shrunk by the radius. Away from the corners at least one
    // distance is zero. In a 100 by 100 box with radius 14, point (2, 2) gives (14, 14) and 144 +
    // 144 = 288, above 196, so it is outside; (5, 5) gives 162 and is inside.
    const auto cx = juce::jlimit(r.getX() + corner, r.getRight() - corner, x);
    const auto cy = juce::jlimit(r.getY() + corner, r.getBottom() - corner, y);
    return juce::square(x - cx) + juce::square(y - cy) <= corner * corner;
}

// A fine horizontal grain, like bead-blasted and brushed aluminium: a slow shade per row and a little noise
// per pixel, inside the plate only.
void addGrain(juce::Image& image, juce::Rectangle<float> body, double scale, int seed)
{
    // One generator serves the whole image, so the order and number of draws decide the pattern.
    // An extra draw anywhere changes all the grain after it.
    juce::Random random(seed);
    juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readWrite);
    auto rowShade = 0.0f;
    for (int y = 0; y < image.getHeight(); ++y)
    {
        // Each row keeps 70 % of the last row's shade and adds up to 0.8 either way, so shades
        // drift in bands instead of jumping. The sum cannot pass 0.8 / 0.3, about 2.7 levels.
        rowShade = rowShade * 0.7f + (random.nextFloat() - 0.5f) * 1.6f;
        for (int x = 0; x < image.getWidth(); ++x)
        {
            // Drawn before the outline test, so a pixel outside the plate uses up its number too
            // and the pattern does not depend on the plate's shape.
            const auto noise = (random.nextFloat() - 0.5f) * 3.0f + rowShade;
            // The pixel's centre in design units: at 2.2, pixel 10 is tested at 10.5 / 2.2, about
            // 4.77.
            if (!insideRoundedRect(body, kBodyCorner, static_cast<float>((x + 0.5) / scale),
                                   static_cast<float>((y + 0.5) / scale)))
                continue;
            const auto c = pixels.getPixelColour(x, y);
            // The same shift goes to red, green and blue, so the grain changes brightness and
            // hardly any hue. The limit comes before the cast, which would wrap a value above 255
            // round to black.
            const auto shift = [noise](juce::uint8 v)
            { return static_cast<juce::uint8>(juce::jlimit(0, 255, juce::roundToInt(v + noise))); };
            pixels.setPixelColour(
                x, y, juce::Colour(shift(c.getRed()), shift(c.getGreen()), shift(c.getBlue()), c.getAlpha()));
        }
    }
}

// Drawn after addGrain(), so the lines stay smooth. The white one fades out over the top 30 units,
// as if lit from above, and the dark one outlines the whole body.
void paintBodyEdge(juce::Graphics& g, juce::Rectangle<float> body)
{
    g.setGradientFill(juce::ColourGradient(juce::Colours::white.withAlpha(0.9f), 0.0f, body.getY(),
                                           juce::Colours::white.withAlpha(0.0f), 0.0f, body.getY() + 30.0f, false));
    g.drawRoundedRectangle(body.reduced(0.6f), kBodyCorner - 0.6f, 0.9f);
    g.setColour(juce::Colour(120, 119, 114).withAlpha(0.55f));
    g.drawRoundedRectangle(body, kBodyCorner, 0.5f);
}

// A groove cut across the plate: a dark line with a light line under it.
void paintGroove(juce::Graphics& g, float x1, float x2, float y)
{
    // The dark strip ends at y + 0.15, where the light one begins, so they touch without
    // overlapping.
    g.setColour(juce::Colours::black.withAlpha(0.16f));
    g.fillRect(x1, y - 0.35f, x2 - x1, 0.5f);
    g.setColour(juce::Colours::white.withAlpha(0.75f));
    g.fillRect(x1, y + 0.15f, x2 - x1, 0.5f);
}

// The angle of the slot is in radians.
void paintScrew(juce::Graphics& g, juce::Point<float> centre, float angle)
{
    const auto r = 2.7f;
    const juce::Rectangle<float> head(centre.x - r, centre.y - r, 2 * r, 2 * r);
    g.setColour(juce::Colours::white.withAlpha(0.8f));
    // A light disc set low and a dark one set high both peek out from under the head, which makes
    // it look sunk into the plate.
    g.fillEllipse(head.expanded(0.45f).translated(0.0f, 0.35f));
    g.setColour(juce::Colour(110, 109, 104));
    g.fillEllipse(head.expanded(0.45f).translated(0.0f, -0.2f));
    // A radial gradient centred up and to the left of the middle, to agree with the light from
    // above.
    juce::ColourGradient metal(juce::Colour(246, 246, 243), centre.x - r * 0.5f, centre.y - r * 0.7f,
                               juce::Colour(160, 159, 153), centre.x + r * 0.6f, centre.y + r, true);
    g.setGradientFill(metal);
    g.fillEllipse(head);
    juce::Path slot;
    // Built around the origin so that the rotation turns it about its own middle; only then is it
    // moved to the screw. The other order would swing it around the panel's corner.
    slot.addRoundedRectangle(-r * 0.72f, -0.32f, r * 1.44f, 0.64f, 0.3f);
    slot.applyTransform(juce::AffineTransform::rotation(angle).translated(centre));
    g.setColour(juce::Colours::white.withAlpha(0.5f));
    // The light copy goes first and slightly lower, so the dark slot leaves a lit lower lip.
    g.fillPath(slot, juce::AffineTransform::translation(0.0f, 0.35f));
    g.setColour(juce::Colour(88, 87, 83));
    g.fillPath(slot);
}

// The four angles differ so that the screws do not look stamped, and are fixed so that the output
// repeats.
void paintScrews(juce::Graphics& g, juce::Rectangle<float> body)
{
    const auto inset = 7.0f;
    paintScrew(g, {body.getX() + inset, body.getY() + inset}, 0.35f);
    paintScrew(g, {body.getRight() - inset, body.getY() + inset}, 1.2f);
    paintScrew(g, {body.getX() + inset, body.getBottom() - inset}, 2.4f);
    paintScrew(g, {body.getRight() - inset, body.getBottom() - inset}, 0.8f);
}

// A recess in the plate: a shaded cut wall (dark above, lit below) around a dark floor.
void paintRecess(juce::Graphics& g, juce::Rectangle<float> box, float corner, juce::Colour floorTop,
                 juce::Colour floorBottom)
{
    // Painted from the back to the front: the lit lip, the wall, then the floor. Lip and wall
    // reach 1.3 units beyond the box, so the floor is exactly the box given in the layout. Their
    // radius grows by the same 1.3 to keep the curves parallel.
    g.setColour(juce::Colours::white.withAlpha(0.85f));
    g.fillRoundedRectangle(box.expanded(1.3f).translated(0.0f, 0.55f), corner + 1.3f);
    g.setGradientFill(juce::ColourGradient(juce::Colour(128, 127, 121), 0.0f, box.getY() - 1.3f,
                                           juce::Colour(196, 195, 189), 0.0f, box.getBottom() + 1.3f, false));
    g.fillRoundedRectangle(box.expanded(1.3f), corner + 1.3f);
    g.setGradientFill(juce::ColourGradient(floorTop, 0.0f, box.getY(), floorBottom, 0.0f, box.getBottom(), false));
    g.fillRoundedRectangle(box, corner);

    // The wall's shadow falls on the floor's top edge.
    juce::Graphics::ScopedSaveState saved(g);
    juce::Path floor;
    floor.addRoundedRectangle(box, corner);
    // Without the clip, the square strip below would darken the wall at the two rounded top
    // corners.
    g.reduceClipRegion(floor);
    g.setGradientFill(juce::ColourGradient(juce::Colours::black.withAlpha(0.55f), 0.0f, box.getY(),
                                           juce::Colours::black.withAlpha(0.0f), 0.0f, box.getY() + 4.0f, false));
    // The gradient is fully clear at 4 units, so a taller strip would add nothing.
    g.fillRect(box.withHeight(4.0f));
}

// The status glass: a dark screen under a sheet of glass, with a faint scale behind the level trail.
void paintGlass(juce::Graphics& g, juce::Rectangle<float> glass)
{
    const auto corner = 7.0f;
    paintRecess(g, glass, corner, juce::Colour(14, 14, 13), juce::Colour(30, 30, 28));

    juce::Graphics::ScopedSaveState saved(g);
    juce::Path screen;
    screen.addRoundedRectangle(glass, corner);
    g.reduceClipRegion(screen);

    // The scale: four faint lines across the trail's band (the band the face draws its bars in), a brighter
    // dotted centre line, and small ticks along the bottom.
    const auto top = glass.getY() + 17.0f;
    const auto bottom = glass.getBottom() - 8.0f;
    const auto left = glass.getX() + 4.0f;
    const auto right = glass.getRight() - 4.0f;
    for (int i = 0; i <= 4; ++i)
    {
        // Lines at 0, 25, 50, 75 and 100 % of the band; i == 2 is the centre line.
        const auto y = top + (bottom - top) * i / 4.0f;
        if (i == 2)
        {
            g.setColour(juce::Colours::white.withAlpha(0.09f));
            // Dots 1 unit wide at a pitch of 2.4, leaving gaps of 1.4.
            for (auto x = left; x < right; x += 2.4f)
                g.fillRect(x, y - 0.2f, 1.0f, 0.4f);
        }
        else
        {
            g.setColour(juce::Colours::white.withAlpha(0.035f));
            g.fillRect(left, y - 0.18f, right - left, 0.36f);
        }
    }
    // Thirteen ticks for twelve equal steps. Those at 0, 3, 6, 9 and 12 are taller and brighter,
    // so they mark the quarters.
    for (int i = 0; i <= 12; ++i)
    {
        const auto x = left + (right - left) * i / 12.0f;
        g.setColour(juce::Colours::white.withAlpha(i % 3 == 0 ? 0.12f : 0.06f));
        g.fillRect(x - 0.2f, bottom + 1.5f, 0.4f, i % 3 == 0 ? 2.2f : 1.2f);
    }

    // The glass sheet: a soft reflection across the upper left and a thin lit edge.
    juce::Path sheen;
    // A four-sided patch over the left part, 62 % of the width at the top and 38 % at the bottom,
    // which gives the reflection its slanted edge.
    sheen.startNewSubPath(glass.getX(), glass.getY());
    sheen.lineTo(glass.getX() + glass.getWidth() * 0.62f, glass.getY());
    sheen.lineTo(glass.getX() + glass.getWidth() * 0.38f, glass.getBottom());
    sheen.lineTo(glass.getX(), glass.getBottom());
    sheen.closeSubPath();
    g.setGradientFill(juce::ColourGradient(
        juce::Colours::white.withAlpha(0.07f), glass.getX(), glass.getY(), juce::Colours::white.withAlpha(0.0f),
        glass.getX() + glass.getWidth() * 0.45f, glass.getY() + glass.getHeight() * 0.55f, false));
    g.fillPath(sheen);
    // Comes after the sheen so that the rim is not tinted. The outline is moved in by half its
    // width, since the clip would cut away the outer half of a line on the edge itself.
    g.setColour(kGlassEdge);
    g.drawRoundedRectangle(glass.reduced(0.5f), corner - 0.5f, 1.0f);
    g.setColour(juce::Colours::white.withAlpha(0.08f));
    // Starts and ends one corner radius in, where the top edge is straight.
    g.fillRect(glass.getX() + corner, glass.getY() + 1.0f, glass.getWidth() - 2 * corner, 0.4f);
}

void paintWell(juce::Graphics& g, juce::Rectangle<float> box)
{
    paintRecess(g, box, 5.0f, juce::Colour(22, 22, 21), kWell);
}

// A pick box: a well with a short divider in front of the chevron the face draws at its right end.
void paintPickBox(juce::Graphics& g, juce::Rectangle<float> box)
{
    paintWell(g, box);
    // Keeps 18 units at the right end for the chevron. Each divider half is 0.5 wide, dark on the
    // left and light on the right, and stops 4 units short of the top and bottom.
    const auto x = box.getRight() - 18.0f;
    g.setColour(juce::Colours::black.withAlpha(0.6f));
    g.fillRect(x, box.getY() + 4.0f, 0.5f, box.getHeight() - 8.0f);
    g.setColour(juce::Colours::white.withAlpha(0.07f));
    g.fillRect(x + 0.5f, box.getY() + 4.0f, 0.5f, box.getHeight() - 8.0f);
}

// The seat that a key's cap rests in.
void paintKeySlot(juce::Graphics& g, const layout::Key& key)
{
    // The recess adds a 1.3 wall around its box, so after the 0.4 reduction the seat shows about
    // 0.9 units beyond the key's box.
    paintRecess(g, rect(key.box()).reduced(0.4f), 3.6f, juce::Colour(70, 69, 66), juce::Colour(96, 95, 91));
}

// The lamp's polished ring around the hole that its lens sits in.
void paintLampBezel(juce::Graphics& g, const layout::Key& lamp)
{
    // Measured from the key's centre, not its box. The dark hole is 8 units wide and the lens from
    // paintLamp() 7, which leaves a dark gap of 0.5 around it.
    const juce::Point<float> c(lamp.cx, lamp.cy);
    const auto outer = 5.4f;
    g.setColour(juce::Colours::white.withAlpha(0.85f));
    g.fillEllipse(juce::Rectangle<float>(2 * outer, 2 * outer).withCentre(c).expanded(0.4f).translated(0.0f, 0.4f));
    g.setGradientFill(juce::ColourGradient(juce::Colour(250, 250, 247), c.x - 3.0f, c.y - 4.0f,
                                           juce::Colour(140, 139, 134), c.x + 3.0f, c.y + 5.0f, false));
    g.fillEllipse(juce::Rectangle<float>(2 * outer, 2 * outer).withCentre(c));
    g.setColour(juce::Colour(34, 33, 31));
    g.fillEllipse(juce::Rectangle<float>(8.0f, 8.0f).withCentre(c));
}

// Perforations of a speaker grille: rows of small drilled holes, every other row shifted by half a step.
void paintPerforation(juce::Graphics& g, juce::Rectangle<float> area, float step)
{
    // The holes are just under half a step wide: a step of 4.6 gives a radius of about 1.1.
    const auto r = step * 0.24f;
    int row = 0;
    // 0.866 is half the square root of 3. With the half-step shift it puts neighbouring holes the
    // same distance apart in all six directions. Both loops test the hole's centre, so an edge
    // hole can reach slightly past the area.
    for (auto y = area.getY() + step / 2; y < area.getBottom(); y += step * 0.866f, ++row)
        for (auto x = area.getX() + step / 2 + (row % 2) * step / 2; x < area.getRight(); x += step)
        {
            g.setColour(juce::Colours::white.withAlpha(0.8f));
            g.fillEllipse(x - r, y - r + 0.3f, 2 * r, 2 * r);
            g.setColour(juce::Colour(52, 51, 48));
            g.fillEllipse(x - r, y - r, 2 * r, 2 * r);
        }
}

// Right justification ends the text at x; any other value starts it there.
void paintEngraving(juce::Graphics& g, const juce::Typeface::Ptr& face, const juce::String& text, float x,
                    float baseline, float height, juce::Justification justification)
{
    juce::Font font(face);
    font = font.withHeight(height);
    font.setExtraKerningFactor(0.12f);
    juce::GlyphArrangement glyphs;
    // Laid out at 0 first, because the width has to be known before right-justified text can be
    // placed.
    glyphs.addLineOfText(font, text, 0.0f, baseline);
    const auto width = glyphs.getBoundingBox(0, -1, true).getWidth();
    const auto left = justification == juce::Justification::right ? x - width : x;
    // A count of -1 means all glyphs, here and in the measurement above.
    glyphs.moveRangeOfGlyphs(0, -1, left, 0.0f);
    g.setColour(juce::Colours::white.withAlpha(0.8f));
    // A light copy slightly lower, then the dark letters over it, so that the strokes look cut in.
    glyphs.draw(g, juce::AffineTransform::translation(0.0f, 0.35f));
    g.setColour(kEngrave);
    glyphs.draw(g);
}

// ---- Keys ----------------------------------------------------------------------------------------------------

// The header key: a small plate-coloured cap with an indicator line that lights while it is held down.
void paintHeaderKey(juce::Graphics& g, juce::Rectangle<float> box, bool pressed)
{
    const auto corner = 2.8f;
    // The cap is smaller than its box, which leaves room for the shadow and for the pressed cap to
    // move down.
    auto cap = box.reduced(1.5f, 1.4f);
    // A pressed cap sits 0.6 lower and casts no shadow, so it looks level with the plate. The
    // raised one gets three layers, the widest and lowest first.
    if (pressed)
        cap = cap.translated(0.0f, 0.6f);
    else
        for (int i = 3; i >= 1; --i)
        {
            g.setColour(juce::Colours::black.withAlpha(0.09f));
            g.fillRoundedRectangle(cap.expanded(i * 0.3f).translated(0.0f, 0.5f + i * 0.25f), corner + i * 0.3f);
        }
    const auto top = pressed ? juce::Colour(214, 213, 206) : juce::Colour(249, 248, 244);
    const auto bottom = pressed ? juce::Colour(196, 195, 188) : juce::Colour(210, 209, 202);
    g.setGradientFill(juce::ColourGradient(top, 0.0f, cap.getY(), bottom, 0.0f, cap.getBottom(), false));
    g.fillRoundedRectangle(cap, corner);
    g.setColour(juce::Colour(130, 129, 124));
    g.drawRoundedRectangle(cap, corner, 0.45f);
    g.setColour(juce::Colours::white.withAlpha(pressed ? 0.25f : 0.95f));
    g.fillRect(cap.getX() + corner, cap.getY() + 0.5f, cap.getWidth() - 2 * corner, 0.45f);

    // Centred on the cap rather than the box, so the line moves down with the key.
    const auto indicator = juce::Rectangle<float>(7.0f, 1.3f).withCentre(cap.getCentre());
    if (pressed)
    {
        g.setColour(kOrange.withAlpha(0.3f));
        g.fillRoundedRectangle(indicator.expanded(1.0f), 1.4f);
        g.setColour(kOrange.brighter(0.2f));
    }
    else
        g.setColour(juce::Colour(150, 149, 145));
    // Uses the colour that the branch above left set: orange over its halo, or grey.
    g.fillRoundedRectangle(indicator, 0.65f);
}

// The stream lamp: an orange lens that glows when bright and sits dark red when dim.
void paintLamp(juce::Graphics& g, juce::Rectangle<float> box, bool bright)
{
    const auto c = box.getCentre();
    // The lens has the same size in both states, so switching the pictures changes the light and
    // not the shape.
    const auto lens = juce::Rectangle<float>(7.0f, 7.0f).withCentre(c);
    if (bright)
    {
        // The glow runs out 7 units from the centre, twice the lens's radius, and lies under the
        // lens.
        juce::ColourGradient glow(kOrange.withAlpha(0.8f), c.x, c.y, kOrange.withAlpha(0.0f), c.x + 7.0f, c.y, true);
        glow.addColour(0.55, kOrange.withAlpha(0.35f));
        g.setGradientFill(glow);
        g.fillEllipse(box);
        juce::ColourGradient hot(juce::Colour(255, 226, 190), c.x - 0.6f, c.y - 0.8f, juce::Colour(214, 86, 40),
                                 c.x + 3.5f, c.y + 3.5f, true);
        hot.addColour(0.45, kOrange.brighter(0.15f));
        // Each branch leaves its gradient set for the lens that is filled after them.
        g.setGradientFill(hot);
    }
    else
        g.setGradientFill(juce::ColourGradient(juce::Colour(118, 56, 34), c.x - 0.8f, c.y - 1.0f,
                                               juce::Colour(52, 24, 15), c.x + 3.5f, c.y + 3.5f, true));
    g.fillEllipse(lens);
    g.setColour(juce::Colours::white.withAlpha(bright ? 0.7f : 0.35f));
    // The reflection sits up and to the left in both states, and is weaker on the dim lens.
    g.fillEllipse(juce::Rectangle<float>(2.4f, 1.5f).withCentre({c.x - 1.2f, c.y - 1.7f}));
}

// The copy key: a large orange dome in a polished ring, with its own shadow so that it reads on any plate.
void paintCopyKey(juce::Graphics& g, juce::Rectangle<float> box, bool pressed)
{
    // From the outside in: a ring of radius 29, a dark gap from 26, and a dome of 23.5. Only the
    // dome and its shadow depend on the key's state, so ring and gap stay still when the pictures
    // are swapped.
    const auto c = box.getCentre();
    const auto ring = 29.0f;
    const auto dome = 23.5f;
    const auto circle = [c](float r, float dy = 0.0f) {
        return juce::Rectangle<float>(2 * r, 2 * r).withCentre({c.x, c.y + dy});
    };

    // Twenty layers of 1.1 % add up to about 20 % next to the ring. The widest has a radius of 41
    // and is 2.5 lower, so it reaches 43.5 units below the centre; whatever passes the key's box
    // is cut off.
    for (int i = 20; i >= 1; --i)
    {
        g.setColour(juce::Colours::black.withAlpha(0.011f));
        g.fillEllipse(circle(ring + i * 0.6f, 2.5f));
    }
    g.setGradientFill(juce::ColourGradient(juce::Colour(252, 252, 250), c.x - 12.0f, c.y - ring,
                                           juce::Colour(150, 149, 144), c.x + 12.0f, c.y + ring, false));
    g.fillEllipse(circle(ring));
    g.setGradientFill(juce::ColourGradient(juce::Colour(40, 40, 38), c.x, c.y - 26.0f, juce::Colour(92, 91, 87), c.x,
                                           c.y + 26.0f, false));
    g.fillEllipse(circle(26.0f));

    // A pressed dome moves down by 1.1 and keeps two of its five shadow layers, as it is then
    // nearer to the gap's floor.
    const auto dy = pressed ? 1.1f : 0.0f;
    for (int i = pressed ? 2 : 5; i >= 1; --i)
    {
        g.setColour(juce::Colours::black.withAlpha(0.12f));
        g.fillEllipse(circle(dome + i * 0.35f, dy + 0.6f + i * 0.35f));
    }
    const auto base = pressed ? kOrange.darker(0.18f) : kOrange;
    juce::ColourGradient body(base.brighter(pressed ? 0.25f : 0.45f), c.x - 9.0f, c.y - 12.0f + dy, base.darker(0.35f),
                              c.x + 14.0f, c.y + 22.0f + dy, true);
    body.addColour(0.55, base);
    g.setGradientFill(body);
    g.fillEllipse(circle(dome, dy));

    // A shallow dish in the top of the dome, lit from above.
    g.setGradientFill(juce::ColourGradient(base.darker(0.12f), c.x, c.y - 16.0f + dy, base.brighter(0.22f), c.x,
                                           c.y + 16.0f + dy, false));
    // Dark above and light below, the reverse of the dome, which makes this part look hollow.
    g.fillEllipse(circle(17.0f, dy));
    g.setColour(juce::Colours::white.withAlpha(pressed ? 0.18f : 0.35f));
    g.drawEllipse(circle(dome - 0.6f, dy), 0.6f);
    g.setColour(juce::Colours::black.withAlpha(0.25f));
    g.drawEllipse(circle(dome, dy), 0.5f);
}

// ---- Faces ---------------------------------------------------------------------------------------------------

juce::Typeface::Ptr engravingFace()
{
    // A static, so the font file is read on the first call and the later ones share the typeface.
    static const auto face = []
    {
        juce::MemoryBlock data;
        juce::File("/usr/share/fonts/opentype/inter/Inter-Medium.otf").loadFileAsData(data);
        return juce::Typeface::createSystemTypefaceFor(data.getData(), data.getSize());
    }();
    return face;
}

// Places the lamp and header key from the layout's shared entries, not from a face's own list, so
// they sit at the same spot on each face. Only the groove depends on the width, ending 12 units
// from either side.
void paintHeaderRow(juce::Graphics& g, float width)
{
    paintLampBezel(g, layout::lampStream);
    paintKeySlot(g, layout::header);
    paintGroove(g, 12.0f, width - 12.0f, 37.5f);
}

std::vector<FaceDesign> faceDesigns()
{
    using namespace layout;
    // The order matters: main() numbers the grain seeds by it, so moving a face changes its grain.
    // The lambdas capture nothing and read the layout's constants directly.
    return {
        {"open",
         open::width,
         open::height,
         {std::begin(open::keys), std::end(open::keys)},
         {std::begin(open::wells), std::end(open::wells)},
         [](juce::Graphics& g)
         {
             paintHeaderRow(g, open::width);
             paintGlass(g, rect(open::glass.box));
             const auto key = rect(open::copyKey.box());
             // The left grille runs from 22 to 12 units before the key: with the key at x = 100 it
             // is 66 wide and ends at 88. The right one starts 12 units after the key with the
             // same width, so the two mirror each other if the key is centred.
             paintPerforation(g, {22.0f, key.getY() + 14.0f, key.getX() - 34.0f, key.getHeight() - 28.0f}, 4.6f);
             paintPerforation(
                 g, {key.getRight() + 12.0f, key.getY() + 14.0f, key.getX() - 34.0f, key.getHeight() - 28.0f}, 4.6f);
         }},
        {"collapsed",
         collapsed::width,
         collapsed::height,
         {std::begin(collapsed::keys), std::end(collapsed::keys)},
         {std::begin(collapsed::wells), std::end(collapsed::wells)},
         [](juce::Graphics& g)
         {
             paintHeaderRow(g, collapsed::width);
             paintGlass(g, rect(collapsed::glass.box));
         }},
        {"receiver",
         receiver::width,
         receiver::height,
         {std::begin(receiver::keys), std::end(receiver::keys)},
         {std::begin(receiver::wells), std::end(receiver::wells)},
         [](juce::Graphics& g)
         {
             paintHeaderRow(g, receiver::width);
             paintGlass(g, rect(receiver::glass.box));
             paintWell(g, rect(receiver::entry.box));
             paintPickBox(g, rect(receiver::local.box));
             paintPickBox(g, rect(receiver::latency.box));
             // The strip below the pick boxes starts 8 units under the latency box. The groove,
             // grille and word take their heights from here, so they follow if that box moves.
             const auto floorTop = receiver::latency.box.y + receiver::latency.box.h + 8.0f;
             paintGroove(g, 12.0f, receiver::width - 12.0f, floorTop);
             // Begins 4 units below the groove and ends 8 above the face's bottom edge, since 4
             // and 12 are taken into account.
             paintPerforation(g, {150.0f, floorTop + 4.0f, 112.0f, receiver::height - floorTop - 12.0f}, 4.2f);
             // The y value is a baseline, so 1.2 is added to the strip's middle to bring the
             // letters nearer to its centre.
             paintEngraving(g, engravingFace(), "receiver", receiver::glass.box.x + 1.0f,
                            floorTop + (receiver::height - floorTop) / 2.0f + 1.2f, 6.2f, juce::Justification::left);
         }},
    };
}

// Two pictures for each key it knows. A name without a branch here gives no picture and no error,
// yet faceJson() still lists the key, so a new key needs a branch.
std::vector<KeyPicture> keyPictures(const FaceDesign& face)
{
    std::vector<KeyPicture> pictures;
    for (const auto& key : face.keys)
    {
        // Made a juce::String so that the comparisons look at the text and not at the pointers.
        const juce::String name(key.name);
        if (name == layout::keys::lampStream)
        {
            pictures.push_back({key, layout::states::dim, [](auto& g, auto box) { paintLamp(g, box, false); }});
            pictures.push_back({key, layout::states::bright, [](auto& g, auto box) { paintLamp(g, box, true); }});
        }
        else if (name == layout::keys::header)
        {
            pictures.push_back({key, layout::states::up, [](auto& g, auto box) { paintHeaderKey(g, box, false); }});
            pictures.push_back({key, layout::states::pressed, [](auto& g, auto box) { paintHeaderKey(g, box, true); }});
        }
        else if (name == layout::keys::copyKey)
        {
            pictures.push_back({key, layout::states::up, [](auto& g, auto box) { paintCopyKey(g, box, false); }});
            pictures.push_back({key, layout::states::pressed, [](auto& g, auto box) { paintCopyKey(g, box, true); }});
        }
    }
    return pictures;
}

// ---- Output --------------------------------------------------------------------------------------------------

/** The pixel rectangle that covers a design-unit box in a set: whole pixels, outward. */
juce::Rectangle<int> pixelsOf(juce::Rectangle<float> box, double scale)
{
    // The 1e-6 absorbs rounding errors. A right edge that comes out as 66.0000001 stays at 66
    // instead of taking in an empty column, while 66.66 still becomes 67.
    return juce::Rectangle<int>::leftTopRightBottom(static_cast<int>(std::floor(box.getX() * scale + 1e-6)),
                                                    static_cast<int>(std::floor(box.getY() * scale + 1e-6)),
                                                    static_cast<int>(std::ceil(box.getRight() * scale - 1e-6)),
                                                    static_cast<int>(std::ceil(box.getBottom() * scale - 1e-6)));
}

juce::Image render(juce::Rectangle<int> pixels, double scale, const std::function<void(juce::Graphics&)>& paint)
{
    // Starts fully transparent, which the key pictures need around their round shapes. The
    // software image type keeps the drawing in JUCE's own renderer.
    juce::Image image(juce::Image::ARGB, pixels.getWidth(), pixels.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g(image);
    // Scales first and then moves the picture's corner to 0. With a left edge at pixel 22 and a
    // scale of 2.2, design x = 10.3 lands at 22.66 - 22 = 0.66, so a key keeps its sub-pixel place
    // on the panel.
    g.addTransform(juce::AffineTransform::scale(static_cast<float>(scale))
                       .translated(static_cast<float>(-pixels.getX()), static_cast<float>(-pixels.getY())));
    paint(g);
    return image;
}

// Works in two passes, because the grain changes finished pixels: ground, shadow and plate come
// before it, and what has to stay smooth comes after.
juce::Image renderPanel(const FaceDesign& face, double scale, int seed)
{
    const auto body = bodyOf(face.width, face.height);
    const juce::Rectangle<int> pixels(juce::roundToInt(face.width * scale), juce::roundToInt(face.height * scale));
    auto image = render(pixels, scale,
                        [&](juce::Graphics& g)
                        {
                            // Covers the image completely, so unlike the keys a panel has no
                            // transparent pixels.
                            g.fillAll(kGround);
                            paintBodyShadow(g, body);
                            paintPlate(g, body);
                        });
    addGrain(image, body, scale, seed);
    // A new context for the second pass. It needs the scale again but no offset, as the panel
    // starts at pixel 0.
    juce::Graphics g(image);
    g.addTransform(juce::AffineTransform::scale(static_cast<float>(scale)));
    paintBodyEdge(g, body);
    paintScrews(g, body);
    face.paintPanelDetails(g);
    return image;
}

void writePng(const juce::Image& image, const juce::File& file)
{
    // Also creates the "keys" folder when the first key picture is written.
    file.getParentDirectory().createDirectory();
    // The stream would open an existing file at its end and add the new picture after the old one.
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat().writeImageToStream(image, out);
}

// Up to four decimals without trailing zeros: "12.5000" becomes "12.5" and "30.0000" becomes "30".
juce::String number(double v)
{
    auto s = juce::String(v, 4);
    // The test for a point ends the loop once the point is gone; otherwise "30" would shrink to
    // "3".
    while (s.contains(".") && (s.endsWithChar('0') || s.endsWithChar('.')))
        s = s.dropLastCharacters(1);
    return s;
}

// Does no escaping, so the text must not contain quotes or backslashes.
juce::String quoted(const juce::String& s)
{
    return "\"" + s + "\"";
}

struct FileEntry
{
    // The file is relative to the face's folder. Panels leave key and state empty.
    juce::String file, scale, role, key, state;
    // Where the picture belongs on the whole panel of the same set, in that set's pixels.
    juce::Rectangle<int> pixels;
};

// Builds the JSON by hand, in the order of the given lists, so equal input gives equal text. The
// last item of each list must go without a comma.
juce::String faceJson(const FaceDesign& face, const std::vector<FileEntry>& files)
{
    juce::StringArray lines;
    lines.add("{");
    lines.add("  \"face_design_units\": [" + number(face.width) + ", " + number(face.height) + "],");
    lines.add("  \"layout_design_units\": {");
    lines.add("    \"keys\": {");
    for (size_t i = 0; i < face.keys.size(); ++i)
    {
        const auto& k = face.keys[i];
        const auto kind = juce::String(k.name) == layout::keys::lampStream ? "lamp" : "key";
        // Keys are stored by centre and size, unlike the wells below, which are [x, y, width,
        // height] from the top left corner.
        lines.add("      " + quoted(k.name) + ": {\"cx\": " + number(k.cx) + ", \"cy\": " + number(k.cy) +
                  ", \"w\": " + number(k.w) + ", \"h\": " + number(k.h) + ", \"kind\": " + quoted(kind) + "}" +
                  (i + 1 < face.keys.size() ? "," : ""));
    }
    lines.add("    },");
    lines.add("    \"wells\": {");
    for (size_t i = 0; i < face.wells.size(); ++i)
    {
        const auto& w = face.wells[i];
        lines.add("      " + quoted(w.name) + ": [" + number(w.box.x) + ", " + number(w.box.y) + ", " +
                  number(w.box.w) + ", " + number(w.box.h) + "]" + (i + 1 < face.wells.size() ? "," : ""));
    }
    lines.add("    }");
    lines.add("  },");
    lines.add("  \"files\": [");
    for (size_t i = 0; i < files.size(); ++i)
    {
        const auto& f = files[i];
        // Origin and size are whole pixels and need no number(). The context and neighbour values
        // are written empty for each picture.
        lines.add(
            "    {\"file\": " + quoted(f.file) + ", \"scale\": " + quoted(f.scale) + ", \"role\": " + quoted(f.role) +
            ", \"origin_px\": [" + juce::String(f.pixels.getX()) + ", " + juce::String(f.pixels.getY()) +
            "], \"size_px\": [" + juce::String(f.pixels.getWidth()) + ", " + juce::String(f.pixels.getHeight()) +
            "], \"key\": " + quoted(f.key) + ", \"state\": " + quoted(f.state) +
            ", \"context\": \"\", \"neighbour\": \"\", \"neighbour_state\": \"\"}" + (i + 1 < files.size() ? "," : ""));
    }
    lines.add("  ]");
    lines.add("}");
    return lines.joinIntoString("\n") + "\n";
}

// Writes one face's pictures and "face.json"; returns the pictures' paths relative to the art folder.
juce::StringArray writeFace(const FaceDesign& face, const juce::File& root, int seed)
{
    const auto folder = root.getChildFile(face.folder);
    std::vector<FileEntry> files;
    juce::StringArray written;
    // Writes the picture and records it for both "face.json" and the manifest, so the three stay
    // in step. Pictures should go through here and not straight to writePng().
    const auto add = [&](const FileEntry& entry, const juce::Image& image)
    {
        writePng(image, folder.getChildFile(entry.file));
        files.push_back(entry);
        written.add(juce::String(face.folder) + "/" + entry.file);
    };

    for (int set = 0; set < 2; ++set)
    {
        // Both sets use the same seed, but the noise is drawn per pixel, so the larger panel has
        // its own finer grain and is not an enlargement.
        const auto panel = renderPanel(face, kSetScales[set], seed);
        add({"panel@" + juce::String(kSetNames[set]) + ".png", kSetNames[set], "panel", {}, {}, panel.getBounds()},
            panel);
    }
    for (const auto& picture : keyPictures(face))
        for (int set = 0; set < 2; ++set)
        {
            const auto box = rect(picture.key.box());
            // The box stays in design units for the painter, while these pixels set the image's
            // size and the origin stored in "face.json".
            const auto pixels = pixelsOf(box, kSetScales[set]);
            const auto image = render(pixels, kSetScales[set], [&](juce::Graphics& g) { picture.paint(g, box); });
            add({"keys/" + juce::String(picture.key.name) + "_" + picture.state + "@" + kSetNames[set] + ".png",
                 kSetNames[set], "key", picture.key.name, picture.state, pixels},
                image);
        }

    // Written after the loops, when the list of files is complete. The fixed "\n" keeps the bytes
    // the same on any platform.
    folder.getChildFile("face.json").replaceWithText(faceJson(face, files), false, false, "\n");
    return written;
}

// Reads the pictures back from disk, so it has to run after they are all written.
void writeManifest(const juce::File& root, const juce::StringArray& pictures)
{
    juce::String text;
    // Hash, two spaces and path, the form that sha256sum checks. The "assets/face/" prefix is
    // fixed whatever the output folder is, so a check has to run from the folder that holds
    // "assets".
    for (const auto& path : pictures)
        text << juce::SHA256(root.getChildFile(path)).toHexString() << "  assets/face/" << path << "\n";
    root.getChildFile("MANIFEST.sha256").replaceWithText(text, false, false, "\n");
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    // Has to exist before fonts and images are used, and lives until main() returns.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    // A relative argument is taken from the working directory; an absolute one is used as it is.
    const juce::File root(juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]));
    root.createDirectory();

    juce::StringArray pictures;
    // The faces get seeds 1, 2 and 3, so their grain differs but repeats from run to run.
    auto seed = 1;
    for (const auto& face : faceDesigns())
        pictures.addArray(writeFace(face, root, seed++));
    // Sorted with regard to case, so the manifest's order does not depend on the order in which
    // the pictures were drawn.
    pictures.sort(false);
    writeManifest(root, pictures);
    return 0;
}
