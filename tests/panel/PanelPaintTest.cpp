/*
 * Paints the real panel into an image and checks what was drawn against tables of expected words,
 * colours and positions. Each row builds a fresh panel, sets its fields, sizes it for its face and
 * paints it with shoot(). The checks then read the image's pixels together with the records the
 * panel keeps, such as drawnWords, menuLines and its hit areas. Three coordinate systems meet
 * here: plate units, panel units and image pixels, and the small helpers convert between them.
 * Further tests cover the waveform, the text helpers and sentences too long for their place.
 */
#include "PanelFixture.h"

#include <GlyphSizing.h>
#include <PanelLayout.h>

#include <functional>

using paneltest::PanelHarness;
using Face = HelperPanel::Face;

namespace
{
using Hit = juce::Rectangle<float> HelperPanel::*;
using Editor = std::unique_ptr<juce::TextEditor> HelperPanel::*;

// Image pixels per panel unit. shoot(), pixelAt() and pixelsNear() must all use the same value, or
// the checks would look at the wrong spot.
constexpr float shotScale = 2.0f;

// What a hit area must lie on in the painted panel.
enum class On
{
    glass,     // a glass pane or well of the face's plate picture, all over the area
    orangeKey, // the orange key's cap at the area's right end
    tag,       // a tag button's ground at the area's left end
    ink,       // words or strokes in kInk inside the area
    lightWord, // words in kLight inside the area (menu and card rows)
    menuCard,  // the ground of the account menu or confirm card
    headerKey  // the graphite header key at the area's right end
};

// A word the panel must have recorded in drawnWords. Text, colour and ground have to match within
// one entry, so the right text in the wrong colour fails.
struct WordSeen
{
    const char* text;
    // Six hex digits without alpha, compared as text with the recorded colour, so the letter case
    // matters too.
    const char* colour;
    // The ground the panel recorded for the word. The rows use glass, plate, tag and menu.
    const char* on;
    // Picks the expected typeface: the numbers face when true, as for "3:41" and "42%", otherwise
    // the words face.
    bool numbers;
};

struct HitSeen
{
    const char* name;
    // A pointer to member and not a rectangle, because the table is built before the panel it is
    // applied to exists.
    Hit area;
    On on;
};

// One painted state and what must be true of it. Words and hits are samples, so extra ones on the
// panel pass unnoticed, whereas menu and shownEditors are complete lists.
struct PaintCase
{
    const char* name;
    std::function<void(HelperPanel&)> setUp;
    Face face;
    std::vector<WordSeen> words;
    std::vector<const char*> absent;
    std::vector<HitSeen> hits;
    // Areas that must have no size in this state, so that a control which is not shown cannot be
    // clicked.
    std::vector<Hit> empty;
    // The whole content of menuLines, in order. An empty list demands that no menu lines were
    // recorded.
    std::vector<juce::String> menu;
    // The editors that must be visible, each with the field it has to stay inside. An editor that
    // is not listed must be hidden.
    std::vector<std::pair<Editor, juce::Rectangle<float>>> shownEditors;
};

juce::Rectangle<float> toPanel(uploader::PlateRect r)
{
    // The plate starts 18 panel units in from the left and top and is drawn at 1.1 times its own
    // units. A rectangle at x 10 with width 100 comes out at x 29 with width 110: the margin
    // shifts positions but not sizes.
    return {18.0f + 1.1f * r.x, 18.0f + 1.1f * r.y, 1.1f * r.w, 1.1f * r.h};
}

juce::Colour pixelAt(const juce::Image& shot, juce::Point<float> panelPoint)
{
    // Panel point (10.3, 20) reads image pixel (21, 40).
    return shot.getPixelAt(juce::roundToInt(panelPoint.x * shotScale), juce::roundToInt(panelPoint.y * shotScale));
}

float luma(juce::Colour c)
{
    // Weighted brightness from 0 to 255, as the weights add up to 1. Alpha plays no part. Pure
    // green gives about 150, pure blue about 28.
    return 0.3f * c.getRed() + 0.59f * c.getGreen() + 0.11f * c.getBlue();
}

bool near(juce::Colour a, juce::Colour b, int tolerance)
{
    // Each channel is judged on its own and the limit itself still passes: with a tolerance of 3,
    // a red of 27 matches 30 but not 31. Alpha is not compared.
    return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs(a.getBlue() - b.getBlue()) <= tolerance;
}

int pixelsNear(const juce::Image& shot, juce::Rectangle<float> area, juce::Colour colour, int tolerance)
{
    int count = 0;
    // Clipping to the image keeps the loops on real pixels. An area of 10 by 5 panel units covers
    // 20 by 10 pixels, and an area outside the image counts 0.
    const auto r = (area * shotScale).toNearestInt().getIntersection(shot.getBounds());
    for (int y = r.getY(); y < r.getBottom(); ++y)
        for (int x = r.getX(); x < r.getRight(); ++x)
            count += near(shot.getPixelAt(x, y), colour, tolerance) ? 1 : 0;
    return count;
}

// The face's plate picture at a panel point (the picture carries two pixels per panel pixel).
juce::Colour plateAt(Face face, juce::Point<float> panelPoint)
{
    // The margin is removed before scaling, because the picture begins at the plate's corner and
    // not at the panel's: panel point (118, 68) is picture pixel (200, 100).
    const auto& plate = HelperPanel::plateFor(face);
    return plate.getPixelAt(juce::roundToInt((panelPoint.x - 18.0f) * 2.0f),
                            juce::roundToInt((panelPoint.y - 18.0f) * 2.0f));
}

::testing::AssertionResult liesOn(const juce::Image& shot, Face face, juce::Rectangle<float> area, On on)
{
    // An area that was never laid out fails here, with its own message, before any point is
    // derived from it.
    if (area.isEmpty())
        return ::testing::AssertionFailure() << "the area is empty";
    // A point on the key's cap, 10.7 plate units or 11.77 panel units in from the right end and
    // halfway down.
    const auto keyPoint = juce::Point<float>(area.getRight() - 1.1f * 10.7f, area.getCentreY());
    switch (on)
    {
    case On::glass:
    {
        // Reads the plate picture and not the shot, so light words painted over the glass do not
        // disturb the check. The centre and four corners, 4 units in from the edges, must all be
        // dark.
        const auto inner = area.reduced(4.0f);
        for (auto point : {inner.getCentre(), inner.getTopLeft(), inner.getTopRight(), inner.getBottomLeft(),
                           inner.getBottomRight()})
            if (luma(plateAt(face, point)) > 60.0f)
                return ::testing::AssertionFailure()
                       << "no glass under " << point.toString() << " of " << area.toString();
        return ::testing::AssertionSuccess();
    }
    case On::orangeKey:
    {
        const auto c = pixelAt(shot, keyPoint);
        // A range instead of one exact colour, so shading on the cap is allowed. E29646, which is
        // 226, 150, 70, would pass, while a light grey fails on its blue.
        if (c.getRed() > 180 && c.getGreen() > 80 && c.getGreen() < 190 && c.getBlue() < 120)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "no orange key at " << keyPoint.toString() << ": " << c.toDisplayString(false);
    }
    case On::headerKey:
    {
        // Between the lines of the key's glyph.
        const auto point = juce::Point<float>(area.getRight() - 1.1f * 6.0f, area.getCentreY() + 1.5f);
        return luma(pixelAt(shot, point)) < 80.0f ? ::testing::AssertionSuccess()
                                                  : ::testing::AssertionFailure() << "no key at " << point.toString();
    }
    case On::tag:
    {
        // The point is 3.3 panel units, or 3 plate units, in from the left end. The tolerance of 6
        // demands nearly the flat ground colour.
        const auto point = juce::Point<float>(area.getX() + 3.3f, area.getCentreY());
        return near(pixelAt(shot, point), juce::Colour(0xff986028), 6)
                   ? ::testing::AssertionSuccess()
                   : ::testing::AssertionFailure() << "no tag at " << point.toString();
    }
    case On::menuCard:
    {
        // Sampled 4 units in from the top left corner. The tolerance is tight, because the card's
        // ground is itself only a dark grey.
        const auto point = area.getTopLeft().translated(4.0f, 4.0f);
        return near(pixelAt(shot, point), juce::Colour(27, 27, 26), 3)
                   ? ::testing::AssertionSuccess()
                   : ::testing::AssertionFailure() << "no card at " << point.toString();
    }
    case On::ink:
    case On::lightWord:
    {
        const auto colour = on == On::ink ? juce::Colour(0xff1d1d1b) : juce::Colour(0xffe2e1db);
        // Four matching pixels are as much as one square panel unit at this scale. The wide
        // tolerance of 40 lets softened letter edges count as well.
        return pixelsNear(shot, area, colour, 40) >= 4
                   ? ::testing::AssertionSuccess()
                   : ::testing::AssertionFailure() << "no words in " << area.toString();
    }
    }
    // Reached only by a value without a case above, since each case returns by itself.
    return ::testing::AssertionFailure();
}

// Paints the panel and its child components at once, without a window or the message loop. The
// image takes its size from the panel, so the caller must have called setSize() first. The tests
// read drawnWords after this call.
juce::Image shoot(HelperPanel& panel)
{
    juce::Image shot(juce::Image::ARGB, juce::roundToInt(panel.getWidth() * shotScale),
                     juce::roundToInt(panel.getHeight() * shotScale), true);
    juce::Graphics g(shot);
    g.addTransform(juce::AffineTransform::scale(shotScale));
    panel.paintEntireComponent(g, false);
    return shot;
}

// Saves the shot as a PNG for a person to look at. No test compares it with anything. The case
// name becomes the file name, so "idle notice" gives idle-notice.png.
void keepForReview(const juce::Image& shot, const juce::String& name)
{
    const auto folder = juce::File(TAVLO_BINARY_DIR).getChildFile("panel-faces");
    folder.createDirectory();
    const auto file = folder.getChildFile(name.replaceCharacter(' ', '-') + ".png");
    // A JUCE file stream writes on at the end of an existing file, so the picture from an earlier
    // run has to go first.
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat().writeImageToStream(shot, out);
}

void stageDemo(HelperPanel& panel)
{
    // The flag gives the Full face without a real file or a sign-in. The rate and depth below
    // supply the "44.1 / 24" that the rows expect.
    panel.demoStaged = true;
    panel.sampleRate = 44100.0;
    panel.bitsPerSample = 24;
}
} // namespace

TEST_F(PanelHarness, EveryFaceDrawsItsWordsAndLaysItsHitAreasOnDrawnElements)
{
    using namespace uploader;
    const auto userHome = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    // Shared by the staged, uploading and ready rows, which all show the same three editors in the
    // same fields.
    const std::vector<std::pair<Editor, juce::Rectangle<float>>> fullEditors{
        {&HelperPanel::nameEditor, toPanel(r_full_name)},
        {&HelperPanel::messageEditor, toPanel(r_full_message)},
        {&HelperPanel::pinEditor, toPanel(r_full_pin)}};
    const PaintCase cases[] = {
        {"signed out",
         [](HelperPanel&) {},
         Face::SignedOut,
         {{"sign in to use tavlo", "E2E1DB", "glass", false},
          {"(it's free)", "E2E1DB", "glass", false},
          {"sign in", "1D1D1B", "plate", false},
          {"settings", "1D1D1B", "plate", false}},
         {},
         {{"signIn", &HelperPanel::signInHit, On::orangeKey},
          {"close", &HelperPanel::closeHit, On::ink},
          {"menuKey", &HelperPanel::menuKeyHit, On::headerKey}},
         {&HelperPanel::backHit, &HelperPanel::dropHit},
         {},
         {}},
        {"idle",
         [](HelperPanel& p) { p.demoSignedIn = true; },
         Face::Idle,
         {{"drop your track here", "E2E1DB", "glass", false},
          {"wav, aiff, flac or mp3 - up to 500 mb", "969591", "glass", false},
          {"or click to choose one", "969591", "glass", false}},
         {},
         {{"drop", &HelperPanel::dropHit, On::glass}},
         {&HelperPanel::signInHit},
         {},
         {}},
        {"idle notice",
         [](HelperPanel& p)
         {
             p.demoSignedIn = true;
             // The notice takes the place of the "or click to choose one" line, which is therefore
             // listed as absent.
             p.notice = "that file is too big";
         },
         Face::Idle,
         {{"that file is too big", "E29646", "glass", false}},
         {"or click to choose one"},
         {{"drop", &HelperPanel::dropHit, On::glass}},
         {},
         {},
         {}},
        {"dragover",
         [](HelperPanel& p)
         {
             p.demoSignedIn = true;
             // While a file hovers over the panel, one prompt replaces both the usual invitation
             // and the click hint.
             p.dragOver = true;
         },
         Face::Idle,
         {{"let go to upload", "E29646", "glass", false}},
         {"drop your track here", "or click to choose one"},
         {{"drop", &HelperPanel::dropHit, On::glass}},
         {},
         {},
         {}},
        {"intro1",
         [](HelperPanel& p)
         {
             p.introBeat = 1;
             // Lets the intro page show although this row never signs in.
             p.introActive = true;
         },
         Face::Intro1,
         {{"drop a track here,", "E2E1DB", "glass", false},
          {"get a private link", "E2E1DB", "glass", false},
          {"next", "1D1D1B", "plate", false}},
         {},
         {{"drop", &HelperPanel::dropHit, On::glass}, {"next", &HelperPanel::introNextHit, On::orangeKey}},
         {},
         {},
         {}},
        {"intro2",
         [](HelperPanel& p)
         {
             p.introBeat = 2;
             p.introActive = true;
         },
         Face::Intro2,
         {{"or never open this at all", "E2E1DB", "glass", false},
          {"bounce from your DAW into a folder: it sends", "969591", "glass", false},
          {"maybe later", "1D1D1B", "plate", false},
          {"you can set this up any time in settings.", "54534F", "plate", false}},
         {},
         {{"setUp", &HelperPanel::introSetUpHit, On::orangeKey}, {"later", &HelperPanel::introLaterHit, On::ink}},
         {},
         {},
         {}},
        {"settings empty",
         [](HelperPanel& p)
         {
             p.demoSignedIn = true;
             // The folder path stays empty, and that alone separates this face from the full
             // settings. In both, back is offered and the close area must be empty.
             p.settingsOpen = true;
         },
         Face::SettingsEmpty,
         {{"drop a bounce in a folder and it sends itself.", "969591", "glass", false},
          {"not watching", "1D1D1B", "plate", false},
          {"back", "1D1D1B", "plate", false}},
         {},
         {{"setUpFolder", &HelperPanel::setUpFolderHit, On::orangeKey}, {"back", &HelperPanel::backHit, On::ink}},
         {&HelperPanel::closeHit},
         {},
         {}},
        {"settings",
         [userHome](HelperPanel& p)
         {
             p.demoSignedIn = true;
             p.settingsOpen = true;
             // Built from the real home directory, because the panel is expected to shorten that
             // part to "~".
             p.bounceFolderPath = userHome.getChildFile("Music/tavlo").getFullPathName();
             p.watching = true;
             // A count of one checks the singular "1 track".
             p.sentCount = 1;
         },
         Face::Settings,
         {{"~/Music/tavlo", "E2E1DB", "glass", false},
          {"change", "FAF0E1", "tag", false},
          {"watching - 1 track sent from this folder", "54534F", "plate", false},
          {"7 days", "E2E1DB", "glass", false},
          {"no pin", "969591", "glass", false},
          {"off - listen only", "E2E1DB", "glass", false},
          {"off - notification only", "E2E1DB", "glass", false}},
         {},
         {{"change", &HelperPanel::changeFolderHit, On::tag},
          {"stopWatching", &HelperPanel::stopWatchingHit, On::ink},
          {"bounceExpiry", &HelperPanel::bounceExpiryHit, On::glass},
          {"bounceDownloads", &HelperPanel::bounceDownloadsHit, On::glass},
          {"copyLink", &HelperPanel::copyLinkHit, On::glass}},
         {&HelperPanel::closeHit},
         {},
         {{&HelperPanel::settingsPinEditor, toPanel(r_settings_pin)}}},
        {"staged",
         [](HelperPanel& p) { stageDemo(p); },
         Face::Full,
         {{"harbour lights (rough 2).wav", "969591", "glass", false},
          {"3:41", "E29646", "glass", true},
          {"play", "FAF0E1", "tag", false},
          {"lossless - 44.1 / 24", "969591", "glass", false},
          {"track name", "969591", "glass", false},
          {"add a message", "969591", "glass", false},
          {"get your link", "1D1D1B", "plate", false}},
         {},
         {{"play", &HelperPanel::playHit, On::tag},
          {"expiry", &HelperPanel::expiryHit, On::glass},
          {"downloads", &HelperPanel::downloadsHit, On::glass},
          {"go", &HelperPanel::goHit, On::orangeKey}},
         {&HelperPanel::waveHit, &HelperPanel::cancelHit, &HelperPanel::copyHit},
         {},
         fullEditors},
        {"uploading",
         [](HelperPanel& p)
         {
             stageDemo(p);
             // The percentage replaces the track's length and cancel replaces play. The label "get
             // your link" stays but changes from 1D1D1B to 54534F.
             p.demoUploading = true;
         },
         Face::Full,
         {{"42%", "E29646", "glass", true},
          {"cancel", "FAF0E1", "tag", false},
          {"uploading - fill these in meanwhile", "54534F", "plate", false},
          {"get your link", "54534F", "plate", false}},
         {"3:41"},
         {{"cancel", &HelperPanel::cancelHit, On::tag}},
         {&HelperPanel::playHit},
         {},
         fullEditors},
        {"ready",
         [](HelperPanel& p)
         {
             stageDemo(p);
             // With the link made, expiry and downloads can no longer be clicked: their areas must
             // be empty.
             p.sent = true;
         },
         Face::Full,
         {{"your link", "969591", "glass", false},
          {"click to copy it again", "969591", "glass", false},
          {"harbour lights (rough 2).wav - lossless - 44.1 / 24", "969591", "glass", false},
          {"7 days", "969591", "glass", false},
          {"share link", "1D1D1B", "plate", false},
          {"send another", "1D1D1B", "plate", false}},
         {"get your link"},
         {{"copy", &HelperPanel::copyHit, On::glass},
          {"share", &HelperPanel::shareHit, On::orangeKey},
          {"sendAnother", &HelperPanel::sendAnotherHit, On::ink}},
         {&HelperPanel::expiryHit, &HelperPanel::downloadsHit, &HelperPanel::goHit},
         {},
         fullEditors},
        {"confirm",
         [](HelperPanel& p)
         {
             stageDemo(p);
             // The open card hides the editors, so the panel has to draw the name itself. That is
             // why this row expects it among the words and lists no visible editors.
             p.nameEditor->setText("harbour lights (rough 2)", juce::dontSendNotification);
             p.dlConfirmOpen = true;
             // The pending value chooses the question: true asks whether to allow downloads, and
             // false, as in the next row, whether to turn them off.
             p.dlPending = true;
         },
         Face::Full,
         {{"harbour lights (rough 2)", "E2E1DB", "glass", false},
          {"allow downloads?", "E2E1DB", "menu", false},
          {"everyone with this link will be able to", "969591", "menu", false},
          {"allow downloads", "FAF0E1", "tag", false},
          {"cancel", "E2E1DB", "menu", false}},
         {},
         {{"card", &HelperPanel::confirmCardHit, On::menuCard},
          {"yes", &HelperPanel::confirmYesHit, On::tag},
          {"no", &HelperPanel::confirmNoHit, On::lightWord}},
         {},
         {},
         {}},
        {"confirm over menu",
         [](HelperPanel& p)
         {
             p.demoSignedIn = true;
             // The menu stays open beneath the card, so its lines are still recorded. Without
             // account data they hold a "?" picture and two empty strings for name and address.
             p.menuOpen = true;
             p.dlConfirmOpen = true;
             p.dlPending = false;
         },
         Face::Idle,
         {{"turn off downloads?", "E2E1DB", "menu", false},
          {"be able to download the file.", "969591", "menu", false},
          {"turn off downloads", "FAF0E1", "tag", false}},
         {},
         // The card's key lies over the menu's rows: it shows only when the card is drawn last.
         {{"yes", &HelperPanel::confirmYesHit, On::tag}},
         {},
         {"picture: initial ?", "", "", "open the studio", "settings", "sign out", "tavlo uploader 2.0.2"},
         {}},
        {"acctpop",
         [](HelperPanel& p)
         {
             p.demoSignedIn = true;
             // Supplies the photo, name and address that the row above lacks.
             p.demoAccount = true;
             p.menuOpen = true;
         },
         Face::Idle,
         {{"harbour lane studio", "E2E1DB", "menu", false},
          {"studio@example.com", "969591", "menu", false},
          {"sign out", "E2E1DB", "menu", false},
          {"tavlo uploader 2.0.2", "969591", "menu", false}},
         {},
         {{"account", &HelperPanel::menuAccountHit, On::menuCard},
          {"studio", &HelperPanel::menuStudioHit, On::lightWord},
          {"settings", &HelperPanel::menuSettingsHit, On::lightWord},
          {"signOut", &HelperPanel::menuSignOutHit, On::lightWord}},
         {},
         {"picture: photo", "harbour lane studio", "studio@example.com", "open the studio", "settings", "sign out",
          "tavlo uploader 2.0.2"},
         {}},
        {"acctpop out",
         [](HelperPanel& p)
         {
             p.menuOpen = true;
             // The signed-out menu puts "sign in" in the account row and drops settings and sign
             // out, whose areas must be empty.
             p.demoSignedOutMenu = true;
         },
         Face::SignedOut,
         {{"sign in", "E2E1DB", "menu", false}, {"open the studio", "E2E1DB", "menu", false}},
         {"sign out"},
         {{"account", &HelperPanel::menuAccountHit, On::menuCard},
          {"studio", &HelperPanel::menuStudioHit, On::lightWord}},
         {&HelperPanel::menuSettingsHit, &HelperPanel::menuSignOutHit},
         {"picture: default", "sign in", "open the studio", "tavlo uploader 2.0.2"},
         {}},
    };

    // Copied as strings before the loop, which replaces the panel they come from.
    const auto wordsName = panel->wordsTypeface->getName();
    const auto numbersName = panel->numbersTypeface->getName();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new panel for each row, so no field set by an earlier row remains. Its timer is not
        // stopped as in SetUp, but nothing in this loop pumps messages, so no tick comes between
        // the set-up and the shot.
        panel = std::make_unique<HelperPanel>(*client);
        c.setUp(*panel);
        panel->shownChanged(); // as the application does after writing the panel's fields
        // The height depends on the face, so the size can be set only after the row's fields are
        // in place.
        panel->setSize(HelperPanel::windowWidth, HelperPanel::windowHeightOf(panel->currentFace()));
        // Stops at a wrong face, since every later expectation belongs to the face the row names.
        ASSERT_EQ(panel->currentFace(), c.face);
        const auto shot = shoot(*panel);
        keepForReview(shot, c.name);

        for (const auto& expected : c.words)
        {
            const auto found =
                std::find_if(panel->drawnWords.begin(), panel->drawnWords.end(),
                             [&](const HelperPanel::DrawnWord& w)
                             { return w.text == expected.text && w.colour == expected.colour && w.on == expected.on; });
            // Must end the test on failure, because the iterator is dereferenced on the next line.
            // The font is checked apart, so a wrong typeface gets a message of its own.
            ASSERT_NE(found, panel->drawnWords.end()) << expected.text << " " << expected.colour << " " << expected.on;
            EXPECT_EQ(found->font, expected.numbers ? numbersName : wordsName) << expected.text;
        }
        // Compares the text alone, so the word may not appear in another colour or on another
        // ground either.
        for (const auto* text : c.absent)
            EXPECT_TRUE(std::none_of(panel->drawnWords.begin(), panel->drawnWords.end(),
                                     [&](const HelperPanel::DrawnWord& w) { return w.text == text; }))
                << text;
        for (const auto& hit : c.hits)
            EXPECT_TRUE(liesOn(shot, c.face, (*panel).*(hit.area), hit.on)) << hit.name;
        for (auto area : c.empty)
            EXPECT_TRUE(((*panel).*area).isEmpty());
        // Compares the complete list with its order, so a missing, extra or moved menu line fails.
        EXPECT_EQ(panel->menuLines, juce::StringArray(c.menu.data(), static_cast<int>(c.menu.size())));

        // Goes through all four editors and not just the expected ones, so one that is left
        // visible by mistake is found.
        for (auto editor : {&HelperPanel::nameEditor, &HelperPanel::messageEditor, &HelperPanel::pinEditor,
                            &HelperPanel::settingsPinEditor})
        {
            const auto shown = std::find_if(c.shownEditors.begin(), c.shownEditors.end(),
                                            [&](const auto& e) { return e.first == editor; });
            const auto& component = *((*panel).*editor);
            EXPECT_EQ(component.isVisible(), shown != c.shownEditors.end());
            if (shown != c.shownEditors.end())
            {
                // The editor's whole box must lie within the field, both in panel units, so typed
                // text cannot reach past its frame.
                EXPECT_TRUE(shown->second.contains(component.getBounds().toFloat()))
                    << component.getBounds().toString() << " outside its field " << shown->second.toString();
            }
        }
    }
}

TEST_F(PanelHarness, WaveformComesFromTheStagedFilesThumbnail)
{
    // One second of tone, then one second of silence: bars over the tone are tall, over the silence flat.
    const auto file = folder.getFile().getChildFile("half.wav");
    paneltest::writeSineWav(file, 44100.0, 16, 440.0, 1.0);
    {
        juce::AudioBuffer<float> buffer;
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(file.createInputStream().release(), true));
        // Two seconds at 44100 frames each. The cleared buffer is silent, and the read fills only
        // the first 44100 frames with the tone.
        buffer.setSize(2, 88200);
        buffer.clear();
        reader->read(&buffer, 0, 44100, 0, true, true);
        // The reader holds the file open, so it is released before the file is deleted and written
        // anew.
        reader.reset();
        file.deleteFile();
        // The writer finishes the WAV header and closes the file when it is destroyed at the end
        // of this block, before the panel opens the file.
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(file.createOutputStream().release(), 44100.0, 2, 16, {}, 0));
        writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples());
    }
    signIn();
    // Staged by hand and not through stage(), so the test sets the thumbnail's source itself.
    panel->staged = file;
    panel->waveform().setSource(new juce::FileInputSource(file));
    // The thumbnail is loaded in the background. A shot taken earlier could lack bars that the
    // file does have.
    ASSERT_TRUE(paneltest::pumpUntil([&] { return panel->thumbnail->isFullyLoaded(); }));
    panel->setSize(HelperPanel::windowWidth, HelperPanel::windowHeightOf(Face::Full));

    const auto shot = shoot(*panel);
    keepForReview(shot, "staged file waveform");
    EXPECT_FALSE(panel->waveHit.isEmpty());
    EXPECT_TRUE(std::any_of(panel->drawnWords.begin(), panel->drawnWords.end(),
                            [](const HelperPanel::DrawnWord& w) { return w.text == "0:02" && w.colour == "E29646"; }));

    // Bars 20 (tone) and 90 (silence), 20 units above the middle line; before playback every bar is kTrail.
    const auto barX = [](int i) { return 18.0f + 1.1f * (29.709f + (i + 0.5f) * 260.754f / 109.0f); };
    // The middle line is at 109.264 plate units, so this height is about 116.2 in panel units.
    // Across, bar 20 sits near 0.38 seconds of the two and bar 90 near 1.66, well clear of the
    // change at one second.
    const auto aboveMiddle = 18.0f + 1.1f * (109.264f - 20.0f);
    EXPECT_TRUE(near(pixelAt(shot, {barX(20), aboveMiddle}), juce::Colour(0xffcdcdc8), 40));
    // At the same height the silent bar does not reach up, so the dark glass shows.
    EXPECT_LT(luma(pixelAt(shot, {barX(90), aboveMiddle})), 60.0f);
}

TEST_F(PanelHarness, TextHelpersShortenAndFormatAsShown)
{
    const juce::String ellipsis = juce::String::charToString(0x2026);
    struct TimeCase
    {
        double seconds;
        const char* shown;
    };
    // Negative times are held at zero, fractions are cut and not rounded, and minutes run past 59
    // without an hours part.
    for (const auto& c : {TimeCase{-3.0, "0:00"}, TimeCase{61.9, "1:01"}, TimeCase{3600.0, "60:00"}})
        EXPECT_EQ(HelperPanel::fmtTime(c.seconds), c.shown) << c.seconds;

    struct SpecCase
    {
        const char* lossy;
        double rate;
        int bits;
        const char* shown;
    };
    // The bit depth is shown for lossless files only: "mp3" with 16 bits gives just "mp3 - 48". A
    // rate of 0 leaves nothing but the kind.
    for (const auto& c : {SpecCase{"", 44100.0, 24, "lossless - 44.1 / 24"}, SpecCase{"mp3", 48000.0, 16, "mp3 - 48"},
                          SpecCase{"", 0.0, 24, "lossless"}, SpecCase{"aac", 0.0, 0, "aac"}})
    {
        panel->lossyKind = c.lossy;
        panel->sampleRate = c.rate;
        panel->bitsPerSample = c.bits;
        EXPECT_EQ(panel->specLine(), c.shown);
    }

    EXPECT_EQ(panel->fitted("short", 200.0f, 5.758f), "short");
    // Not even one letter fits into a width of 1, so the ellipsis stands alone.
    EXPECT_EQ(panel->fitted("W", 1.0f, 5.758f), ellipsis);
    // A cut right after a space drops the space before the ellipsis: "ab…" fits, "ab c…" does not.
    const auto font = quorvel::ui::fontForInkHeight(panel->wordsTypeface, panel->wordsXRatio, 5.758f);
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(font, "ab" + ellipsis, 0.0f, 0.0f);
    // Exactly the width of the expected result, measured in the font fitted() should use for this
    // ink height. The extra 0.01 keeps rounding from deciding the outcome.
    const auto room = glyphs.getBoundingBox(0, -1, true).getWidth() + 0.01f;
    EXPECT_EQ(panel->fitted("ab cdefgh", room, 5.758f), "ab" + ellipsis);
}

TEST_F(PanelHarness, SentencesThatOverflowAreCondensedOrBrokenBetweenWordsNeverCut)
{
    using namespace uploader;
    struct SentenceCase
    {
        const char* name;
        // Takes the client as well, because the failed edit is described by the client's own
        // fields.
        std::function<void(HelperPanel&, quorvel::ListenLaterClient&)> setUp;
        juce::String sentence;
        // How many drawn pieces must spell the sentence: 1 when it has to stay on one line, 2 when
        // it may break.
        int lines;
        // The room the sentence has, in plate units.
        float left, right;
    };
    const auto settingsWith = [](int sentCount)
    {
        // The count is captured by value, as the returned function runs long after settingsWith()
        // has ended.
        return [sentCount](HelperPanel& p, quorvel::ListenLaterClient&)
        {
            p.demoSignedIn = p.settingsOpen = p.watching = true;
            p.bounceFolderPath = "/home/you/Music/tavlo";
            p.sentCount = sentCount;
        };
    };
    const SentenceCase cases[] = {
        {"a few per cent over: condensed", settingsWith(3), "watching - 3 tracks sent from this folder", 1, labelLeft,
         stopWatchingRight},
        {"far over with room below: two lines", settingsWith(123456), "watching - 123456 tracks sent from this folder",
         2, labelLeft, stopWatchingRight},
        {"a choice just over its well",
         [](HelperPanel& p, quorvel::ListenLaterClient&)
         {
             p.demoStaged = true;
             p.allowDownload = true;
         },
         "anyone with the link can download", 1, rowValueX, rowValueX + rowValueWidth},
        {"the failed edit beside the key",
         [](HelperPanel& p, quorvel::ListenLaterClient& c)
         {
             p.demoStaged = true;
             // The client is shared by all rows and is not rebuilt, so what is written here would
             // remain for any row placed after this one.
             c.linkUrl = "http://127.0.0.1:47780/l/abc";
             c.statusText = "link made - edits didn't stick. fix them in the studio.";
         },
         "link made - edits didn't stick. fix them in the studio.", 2, labelLeft, orangeLabelRight},
    };
    const juce::String ellipsis = juce::String::charToString(0x2026);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        panel = std::make_unique<HelperPanel>(*client);
        c.setUp(*panel, *client);
        panel->shownChanged(); // as the application does after writing the panel's fields
        panel->setSize(HelperPanel::windowWidth, HelperPanel::windowHeightOf(panel->currentFace()));
        keepForReview(shoot(*panel), c.name);

        // The sentence's lines are the words drawn in a row that together spell it.
        std::vector<HelperPanel::DrawnWord> lines;
        // Collects the lines in drawing order. A word is taken only if it continues the sentence
        // where the last one ended: after "a b", only text that carries on with "c" fits "a b c".
        // Unrelated words are passed over, and a line cut with an ellipsis never matches.
        juce::StringArray texts;
        for (const auto& drawn : panel->drawnWords)
            if (c.sentence.startsWith(texts.joinIntoString(" ") + (texts.isEmpty() ? "" : " ") + drawn.text) &&
                texts.size() < c.lines)
            {
                lines.push_back(drawn);
                texts.add(drawn.text);
            }
        EXPECT_EQ(texts.joinIntoString(" "), c.sentence);
        // A sentence squeezed onto one line where two are expected fails here, and so does one
        // broken without need.
        ASSERT_EQ(static_cast<int>(lines.size()), c.lines);
        // Only the sides matter: the height of 1000 is larger than the panel, so a second line
        // further down still counts as inside.
        const auto room = juce::Rectangle<float>(18.0f + 1.1f * c.left, 0.0f, 1.1f * (c.right - c.left), 1000.0f);
        for (const auto& line : lines)
        {
            EXPECT_FALSE(line.text.contains(ellipsis)) << line.text;
            // Half a unit of slack on either side allows for rounding in the measured text width.
            EXPECT_TRUE(room.expanded(0.5f, 0.0f).contains(line.box))
                << line.text << " at " << line.box.toString() << " outside " << room.toString();
            for (const auto& other : panel->drawnWords)
            {
                // Skips the line itself, which is in drawnWords too.
                if (other.text != line.text)
                {
                    // Both boxes are shrunk by half a unit on each side, so neighbours that merely
                    // touch do not count as running into each other.
                    EXPECT_FALSE(other.box.reduced(0.5f).intersects(line.box.reduced(0.5f)))
                        << line.text << " runs into " << other.text;
                }
            }
        }
    }
}
