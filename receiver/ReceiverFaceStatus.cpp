// The face's status area and controls: the glass, the tag button, the entry, the pick boxes and the
// settings panel, painted after the art, the logo and the "settings" label.
#include "ReceiverFace.h"

#include "ReceiverFaceLook.h"
#include "ReceiverProcessor.h"

#include <TavloLook.h>

namespace quorvel
{
namespace
{
// elapsedText shows this as 3:12.
constexpr int kSnapshotSeconds = 192;
constexpr float kTagHeight = 13.3f;
// Kept free at the entry's right edge, by the tag when there is one and otherwise by the text.
constexpr float kEntryRightInset = 7.5f;
// The sender line and the elapsed time stand this far inside the glass, and at least kTextGap apart.
constexpr float kGlassInset = 6.0f;
constexpr float kTextGap = 6.0f;
// In face units: the panel ends at x = 268 and y = 88, inside the 280 unit square.
const juce::Rectangle<float> kSettingsPanel{118.0f, 46.0f, 150.0f, 42.0f};

juce::String snapshotName()
{
    return face::snapshotDemo() ? "demo studio" : "studio b";
}

juce::String snapshotEntry()
{
    return face::snapshotDemo() ? "midnight drive (mix 3)" : "lowlands - rough mix v3";
}

// The still picture's trail: a quiet intro, a verse, a break, a loud chorus and an outro.
int snapshotTrail(float* values)
{
    // The fixed seed gives the same bars at each repaint, so the still picture does not change.
    juce::Random random(5);
    for (int i = 0; i < ReceiverFace::kTrailBars; ++i)
    {
        const auto t = (float)i / (float)ReceiverFace::kTrailBars;
        // Each section has its own level over the fraction t of the trail: bar 50 is at 50 / 109,
        // about 0.46, which falls in the break at 0.28.
        const auto base = t < 0.1f ? 0.3f : t < 0.42f ? 0.62f : t < 0.5f ? 0.28f : t < 0.86f ? 0.85f : 0.4f;
        // The random factor runs from 0.55 up to 1, so chorus bars lie between about 0.47 and
        // 0.85.
        values[i] = (random.nextFloat() * 0.45f + 0.55f) * base;
    }
    return ReceiverFace::kTrailBars;
}
} // namespace

// Minutes are not split into hours: 65 gives "1:05" and 3600 gives "60:00".
juce::String ReceiverFace::elapsedText(int seconds)
{
    const int minutes = seconds / 60;
    return juce::String(minutes) + ":" + juce::String(seconds - 60 * minutes).paddedLeft('0', 2);
}

void ReceiverFace::paintGlass(juce::Graphics& g, bool running, int state)
{
    // The playing state counts only while the engine's thread runs; a stopped engine falls through
    // to the status lines.
    if (running && state == ReceiverEngine::playing)
    {
        paintLive(g);
        return;
    }

    // This text stays for a stopped engine that has not failed. A running one gets a line for its
    // state, with "connecting" for the states not named below.
    juce::String line = "not connected yet";
    auto colour = face::kGrey;
    if (running && state == ReceiverEngine::relayReconnecting)
        line = juce::String::fromUTF8("reconnecting\xe2\x80\xa6"), colour = face::kOrange;
    else if (running && state == ReceiverEngine::signalLost)
        line = "connected - nothing arriving yet", colour = face::kOrange;
    else if (running)
        line = "connecting";
    else if (state == ReceiverEngine::failed)
        line = "not connected - " + processor.engine.getFailure();
    const auto centre = glassBox.getCentre();
    text(g, line, centre.x, centre.y, colour, juce::Justification::horizontallyCentred);
}

// The first name available wins, starting with the one from the live metadata. A connection made
// with a code shows "the studio" because connectToAddress puts the code and address into the
// engine's label.
juce::String ReceiverFace::liveName() const
{
    if (liveSenderName.isNotEmpty())
        return liveSenderName;
    if (face::snapshotConnected())
        return snapshotName();
    if (processor.streamCode.isNotEmpty())
        return "the studio";
    return processor.engine.getLabel();
}

// Fills trailPoints from the oldest point to the newest and returns how many are valid. The array
// holds 128 values, so kTrailBars must not grow past that.
int ReceiverFace::trailValues()
{
    if (face::snapshotConnected())
        return snapshotTrail(trailPoints.data());
    return processor.readTrail(trailPoints.data(), kTrailBars);
}

void ReceiverFace::paintLive(juce::Graphics& g)
{
    int seconds = 0;
    if (face::snapshotConnected())
        seconds = kSnapshotSeconds;
    else
        seconds = liveSeconds();

    const auto left = glassBox.getX() + 4.0f;
    const auto right = glassBox.getRight() - 4.0f;
    const auto width = right - left;
    // The top 17 units are left to the sender line and the clock; the bars are centred in what
    // remains above an 8 unit margin.
    const auto top = glassBox.getY() + 17.0f;
    const auto height = glassBox.getBottom() - 8.0f - top;
    const auto mid = top + height / 2.0f;

    const int count = trailValues();
    g.setColour(face::kTrail);
    for (int j = 0; j < count; ++j)
    {
        // Bars are placed back from the right edge, so a short trail starts at the right and grows
        // leftwards: with 10 points the oldest stands 10 steps from the edge. At 109 points the
        // oldest reaches the left end. A point covers a quarter of a second, so a full trail spans
        // about 27 seconds.
        const auto x = right - (float)(count - j) * width / (float)kTrailBars;
        // Float samples can peak above 1, so the level is limited to keep bars inside their band.
        // A level of 0.5 reaches a quarter of the height to each side of the middle.
        const auto half = juce::jlimit(0.0f, 1.0f, trailPoints[(size_t)j]) * height / 2.0f;
        g.drawLine(x, mid - half, x, mid + half, 0.9f);
    }

    // The sender line takes the room left of the elapsed time.
    const auto elapsed = elapsedText(seconds);
    const auto lineLeft = glassBox.getX() + kGlassInset;
    const auto timerRight = glassBox.getRight() - kGlassInset;
    // The clock is measured first because its width changes, as from 9:59 to 10:00, and the sender
    // line has to give way.
    const auto room = timerRight - FittedLine::widthOf(elapsed, numbersFont()) - kTextGap - lineLeft;
    const auto& line = senderLine.fit("live from " + ui::lowerCase(FittedLine::head(liveName())), wordsFont(), room);
    text(g, line, lineLeft, glassBox.getY() + 10.0f, face::kGrey, juce::Justification::left);
    text(g, elapsed, timerRight, glassBox.getY() + 10.0f, face::kOrange, juce::Justification::right, true);
}

// The stream's title comes first, then the sender's name, then the engine's label, so the entry
// has text before the metadata answers.
juce::String ReceiverFace::entryText() const
{
    if (face::snapshotConnected())
        return snapshotEntry();
    if (liveTitle.isNotEmpty())
        return liveTitle;
    if (liveSenderName.isNotEmpty())
        return liveSenderName;
    return processor.engine.getLabel();
}

void ReceiverFace::paintTagAndEntry(juce::Graphics& g, bool running)
{
    const auto entryMid = entryBox.getY() + entryBox.getHeight() / 2.0f;
    // A stopped engine offers "go" only once something other than blanks is typed. Without a label
    // the box stays empty, which is how onTag knows there is nothing to hit.
    const auto tagLabel = running                                  ? juce::String("stop")
                          : entryField->getText().trim().isEmpty() ? juce::String()
                                                                   : juce::String("go");
    tagBox = {};
    if (tagLabel.isNotEmpty())
    {
        const auto tagWidth = wordsWidth(tagLabel) + 6.0f;
        // The label gets 3 units on each side, and the box is centred on the entry's middle line.
        tagBox = {entryBox.getRight() - kEntryRightInset - tagWidth, entryMid - kTagHeight / 2.0f, tagWidth,
                  kTagHeight};
        g.setColour(hoverKey == "tag" ? face::kTagBg.brighter(0.15f) : face::kTagBg);
        g.fillRect(tagBox);
        text(g, tagLabel, tagBox.getX() + tagWidth / 2.0f, entryMid, face::kTagInk,
             juce::Justification::horizontallyCentred);
    }

    const auto textLeft = entryBox.getX() + 6.0f;
    const auto right = tagBox.isEmpty() ? entryBox.getRight() - kEntryRightInset : tagBox.getX() - 4.0f;
    // The field ends 4 units before the tag, so its bounds must be set after the tag's. While
    // running it is hidden and the painted text takes its place.
    entryField->setBounds(
        juce::Rectangle<float>(textLeft, entryBox.getY() + 2.0f, right - textLeft, entryBox.getHeight() - 4.0f)
            .toNearestInt());
    entryField->setVisible(!running);

    if (running)
    {
        // Restores the clip when the block ends, so that later painting is not cut to the entry.
        juce::Graphics::ScopedSaveState clip(g);
        g.reduceClipRegion(
            juce::Rectangle<float>(textLeft, entryBox.getY(), right - textLeft, entryBox.getHeight()).toNearestInt());
        text(g, entryLine.fit(entryText(), wordsFont(), right - textLeft), textLeft, entryMid, face::kLight,
             juce::Justification::left);
    }
    else if (entryField->isEmpty())
    {
        // The hint needs a truly empty field; one holding only spaces shows neither hint nor tag.
        text(g, "paste a link or code", textLeft, entryMid, face::kGrey, juce::Justification::left);
    }
}

void ReceiverFace::paintPickBoxes(juce::Graphics& g)
{
    const auto senders = (int)processor.browser.getSenders().size();
    juce::String found = "none on the network";
    if (face::snapshotConnected())
        found = "2 streams found";
    else if (senders > 0)
        found = juce::String(senders) + (senders == 1 ? " stream found" : " streams found");
    // Dimmed when discovery lists nobody, which is also when showSenderMenu opens no menu.
    paintPickBox(g, localBox, "local streams", found, senders == 0 && !face::snapshotConnected(), hoverKey == "local");

    const auto preset = kLatencyPresets[(size_t)nearestPreset(processor.latency->get())];
    paintPickBox(g, latencyBox, "latency", preset.label, false, hoverKey == "latency");
}

void ReceiverFace::paintPickBox(juce::Graphics& g, juce::Rectangle<float> box, const juce::String& labelText,
                                const juce::String& value, bool dim, bool hovered)
{
    const auto mid = box.getY() + box.getHeight() / 2.0f;
    // The label starts at the glass's left edge, so the labels of both boxes line up; the value
    // stands inside the box.
    text(g, labelText, glassBox.getX(), mid, face::kInk, juce::Justification::left);
    text(g, value, box.getX() + 6.0f, mid, dim ? face::kGrey : face::kLight, juce::Justification::left);

    const auto cx = box.getRight() - 9.0f;
    juce::Path chevron;
    chevron.startNewSubPath(cx - 3.575f, mid - 1.825f);
    chevron.lineTo(cx, mid + 1.825f);
    chevron.lineTo(cx + 3.575f, mid - 1.825f);
    g.setColour(hovered ? juce::Colours::white : face::kLight);
    g.strokePath(chevron, juce::PathStrokeType(0.85f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void ReceiverFace::paintSettingsPanel(juce::Graphics& g)
{
    // Cleared before the test so that a closed panel keeps no area.
    settingsPanelBox = {};
    if (!settingsOpen)
        return;
    settingsPanelBox = kSettingsPanel;
    g.setColour(face::kMenuBg);
    g.fillRoundedRectangle(settingsPanelBox, 6.0f);

    const auto& box = settingsPanelBox;
    juce::Graphics::ScopedSaveState clip(g);
    // The limits keep the clip from getting a negative size if the panel is made narrower than its
    // two 10 unit margins.
    g.reduceClipRegion(juce::Rectangle<float>(box.getX() + 10.0f, box.getY(), juce::jmax(box.getWidth() - 20.0f, 0.0f),
                                              juce::jmax(box.getHeight(), 0.0f))
                           .toNearestInt());
    text(g, ui::buildLine().toLowerCase(), box.getX() + 10.0f, box.getY() + 21.0f, face::kGrey,
         juce::Justification::left);
}
} // namespace quorvel
