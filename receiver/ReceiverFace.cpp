#include "ReceiverFace.h"

#include "FaceLayout.h"

#include "ReceiverFaceLook.h"
#include "ReceiverProcessor.h"

#include <GlyphSizing.h>
#include <TavloLook.h>

#include <cmath>
#include <map>
#include <tuple>

namespace quorvel
{
namespace
{
// Metadata retries are counted in these ticks, so changing the rate also changes how long they
// wait.
constexpr int kTicksPerSecond = 30;
constexpr float kLampPeriodMs = 1500.0f;
// The top of the glass, where the sender line and the clock stand.
constexpr float kClockStrip = 17.0f;
// The stand-ins for the art, and the reason why it is not shown: a smaller words font, below the pick boxes.
constexpr float kStandInCorner = 4.0f;
constexpr float kReasonGap = 4.0f;
constexpr float kReasonScale = 0.8f;

double hiResMilliseconds()
{
    return juce::Time::getMillisecondCounterHiRes();
}
} // namespace

// The lamp's phase and the live seconds both read the time through this pointer, so replacing it
// moves them together.
double (*ReceiverFace::clockSource)() = hiResMilliseconds;

ReceiverFace::ReceiverFace(ReceiverProcessor& processorToShow) : processor(processorToShow)
{
    setSize(280, 280);
    setOpaque(true);

    wordsTypeface = ui::createWordsTypeface();
    numbersTypeface = ui::createNumbersTypeface();
    // Measured before anything is set in these typefaces: the menu look and the entry field's font
    // below are sized from the ratios.
    wordsXRatio = ui::measureGlyphHeight(wordsTypeface, ui::glyphs::xSample, wordsXRatio);
    numbersDigitRatio = ui::measureGlyphHeight(numbersTypeface, ui::glyphs::digitSample, numbersDigitRatio);

    menuLook = ui::DarkMenu::create(wordsTypeface, wordsXRatio);

    entryField = std::make_unique<juce::TextEditor>(juce::String());
    entryField->setPasswordCharacter(0);
    entryField->setFont(wordsFont());
    entryField->setJustification(juce::Justification::centredLeft);
    entryField->setIndents(0, 0);
    entryField->setBorder({});
    entryField->setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    entryField->setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    entryField->setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    entryField->setColour(juce::TextEditor::textColourId, face::kLight);
    entryField->setColour(juce::TextEditor::highlightColourId, face::kOrange.withAlpha(0.35f));
    entryField->setColour(juce::CaretComponent::caretColourId, face::kLight);
    entryField->onReturnKey = [this] { connectFromField(); };
    entryField->onTextChange = [this] { repaint(); };
    addAndMakeVisible(*entryField);

    startTimerHz(kTicksPerSecond);
    // Runs one tick at once, so the metadata and the last-seen values do not wait for the first
    // timer interval.
    timerCallback();
}

ReceiverFace::~ReceiverFace()
{
    juce::PopupMenu::dismissAllActiveMenus();
    stopTimer();
}

double ReceiverFace::clockMs()
{
    return clockSource();
}

juce::Font ReceiverFace::wordsFont() const
{
    return ui::fontForInkHeight(wordsTypeface, wordsXRatio, ui::glyphs::wordsXHeight);
}

juce::Font ReceiverFace::numbersFont() const
{
    return ui::fontForInkHeight(numbersTypeface, numbersDigitRatio, ui::glyphs::digitHeight);
}

int ReceiverFace::nearestPreset(float ms)
{
    int best = 0;
    auto bestDistance = std::abs(kLatencyPresets[0].ms - ms);
    for (int i = 1; i < (int)kLatencyPresets.size(); ++i)
    {
        const auto distance = std::abs(kLatencyPresets[(size_t)i].ms - ms);
        // Strictly nearer, so a tie keeps the earlier preset: between neighbours of 20 and 40 ms
        // in that order, 30 gives 20. The list must have at least one preset.
        if (distance < bestDistance)
        {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

void ReceiverFace::timerCallback()
{
    const bool running = processor.engine.isThreadRunning();
    if (running != wasRunning)
    {
        processor.trailReset.exchange(true);
        liveSinceMs = -1.0;
        wasRunning = running;
    }

    if (running)
    {
        // The clock starts at the first tick that finds the engine playing; -1 means not started.
        // A later signal loss does not restart it while the thread keeps running.
        if (processor.engine.state.load() == ReceiverEngine::playing && liveSinceMs < 0)
            liveSinceMs = clockMs();

        const auto code = processor.streamCode;
        // The old names are cleared before the fetch, so they do not stand beside the new stream.
        // Remembering the code here keeps the next tick from fetching again.
        if (code.isNotEmpty() && code != liveMetaCode)
        {
            liveMetaCode = code;
            liveSenderName = {};
            liveTitle = {};
            liveMetaRetryTicks = 0;
            fetchLiveMeta(code);
        }
        else if (code.isNotEmpty() && liveSenderName.isEmpty())
        {
            // Without a sender name, the fetch is repeated every kMetaRetryTicks ticks. If that
            // were 3, the counter would read 0, 1, 2 and the third tick would fetch.
            const int ticks = liveMetaRetryTicks++;
            if (ticks >= kMetaRetryTicks - 1)
            {
                liveMetaRetryTicks = 0;
                fetchLiveMeta(code);
            }
        }
        else if (code.isEmpty())
        {
            clearLiveMeta();
        }
    }
    else
    {
        liveSinceMs = -1.0;
        clearLiveMeta();
    }

    tickRepaints = changedAreas(running);
    for (const auto& area : tickRepaints)
        repaint(area);
}

// A field added to Seen must go into both ties, or a change in it will not repaint the face.
bool ReceiverFace::Seen::operator==(const Seen& other) const
{
    return std::tie(running, state, artChecked, senders, preset, label, code) ==
           std::tie(other.running, other.state, other.artChecked, other.senders, other.preset, other.label, other.code);
}

int ReceiverFace::liveSeconds() const
{
    // Whole seconds, rounded down: 2999 ms after the start still gives 2.
    return liveSinceMs < 0 ? 0 : (int)((clockMs() - liveSinceMs) / 1000.0);
}

std::vector<juce::Rectangle<int>> ReceiverFace::changedAreas(bool running)
{
    const auto state = processor.engine.state.load();
    const Seen now{running,
                   state,
                   FaceArt::shared().checked(),
                   (int)processor.browser.getSenders().size(),
                   nearestPreset(processor.latency->get()),
                   processor.engine.getLabel(),
                   processor.streamCode};
    if (!(now == seen))
    {
        seen = now;
        // These values match no real reading, so the next playing tick also repaints the glass,
        // even if the trail has not moved.
        seenSeconds = -1;
        seenTrailCount = -1;
        return {getLocalBounds()};
    }
    if (!running || state != ReceiverEngine::playing)
        return {};

    // The lamp pulses all the time while playing, so its area is repainted on every such tick.
    std::vector<juce::Rectangle<int>> areas{
        FaceArt::shared().keyArea(FaceArt::Face::receiver, facelayout::keys::lampStream).toNearestIntEdges()};

    std::array<float, kTrailBars> trail{};
    const auto count = processor.readTrail(trail.data(), kTrailBars);
    const auto seconds = liveSeconds();
    // A changed trail repaints the whole glass, clock included; only when the trail stands still
    // does a new second need its own repaint of the top strip.
    if (count != seenTrailCount || trail != seenTrail)
        areas.push_back(glassBox.toNearestIntEdges());
    else if (seconds != seenSeconds)
        areas.push_back(glassBox.withHeight(kClockStrip).toNearestIntEdges());
    seenTrailCount = count;
    seenTrail = trail;
    seenSeconds = seconds;
    return areas;
}

void ReceiverFace::clearLiveMeta()
{
    if (liveMetaCode.isEmpty())
        return;
    // Forgetting the code as well makes a later connection with the same code fetch its metadata
    // afresh.
    liveMetaCode = {};
    liveSenderName = {};
    liveTitle = {};
    liveMetaRetryTicks = 0;
}

void ReceiverFace::paint(juce::Graphics& g)
{
    auto& art = FaceArt::shared();

    // A snapshot paints the connected look whatever the engine is doing.
    const bool snapshot = face::snapshotConnected();
    const bool running = snapshot || processor.engine.isThreadRunning();
    const int state = snapshot ? (int)ReceiverEngine::playing : processor.engine.state.load();
    const bool live = running && state == ReceiverEngine::playing;

    layOut(art);

    std::map<juce::String, FaceArt::KeyState> keys;
    keys[facelayout::keys::header] = {
        headerPressed || settingsOpen ? facelayout::states::pressed : facelayout::states::up, 1.0f, 0.0f, {}};
    if (live)
    {
        // The cosine gives a smooth pulse over 1500 ms: 1 (bright) at 0 ms, 0.5 at 375, 0 (dim) at
        // 750, and back to 1 at the end.
        const auto phase = std::fmod(clockMs(), (double)kLampPeriodMs) / kLampPeriodMs;
        keys[facelayout::keys::lampStream] = {
            facelayout::states::bright, (float)((std::cos(juce::MathConstants<double>::twoPi * phase) + 1.0) / 2.0),
            0.0f, facelayout::states::dim};
    }
    if (!art.checked())
        paintWithoutArt(g, {});
    else if (art.errorText().isEmpty())
        art.draw(g, FaceArt::Face::receiver, keys);
    else
        paintWithoutArt(g, art.errorText());

    const auto& logo = facelayout::logo;
    ui::drawTavloLogoIn(g, {logo.x, logo.y, logo.w, logo.h}, ui::tavlologo::ink);

    const auto labelRight = headerBox.getX() - 8.9f;
    const auto labelY = headerBox.getY() + headerBox.getHeight() / 2.0f;
    text(g, "settings", labelRight, labelY, face::kInk, juce::Justification::right);
    const auto labelWidth = wordsWidth("settings");
    settingsLabelBox = {labelRight - labelWidth, labelY - 6.0f, labelWidth, 12.0f};

    paintGlass(g, running, state);
    paintTagAndEntry(g, running);
    paintPickBoxes(g);
    paintSettingsPanel(g);
}

void ReceiverFace::layOut(const FaceArt& art)
{
    const auto fromArt = [&art](const facelayout::Well& known)
    {
        // An empty well means the art does not supply this box, so the known position is used.
        const auto well = art.well(FaceArt::Face::receiver, known.name);
        return well.isEmpty() ? juce::Rectangle<float>(known.box.x, known.box.y, known.box.w, known.box.h) : well;
    };
    glassBox = fromArt(facelayout::receiver::glass);
    entryBox = fromArt(facelayout::receiver::entry);
    localBox = fromArt(facelayout::receiver::local);
    latencyBox = fromArt(facelayout::receiver::latency);
    for (const auto& keyBox : art.keyBoxes(FaceArt::Face::receiver))
        if (keyBox.name == facelayout::keys::header)
            headerBox = keyBox.box;
    // Only a header box that was never set falls back to the known position; one found in an
    // earlier paint is kept if the art lists none now.
    if (headerBox.isEmpty())
    {
        const auto known = facelayout::header.box();
        headerBox = {known.x, known.y, known.w, known.h};
    }
}

void ReceiverFace::paintWithoutArt(juce::Graphics& g, const juce::String& reason)
{
    g.fillAll(face::kGround);
    g.setColour(face::kMenuBg);
    for (const auto& well : {glassBox, entryBox, localBox, latencyBox})
        g.fillRoundedRectangle(well, kStandInCorner);
    g.fillRoundedRectangle(headerBox, kStandInCorner);

    // Below the pick boxes, where no control is; the reason names a file, so it may take three lines.
    const auto top = latencyBox.getBottom() + kReasonGap;
    const juce::Rectangle<float> area(glassBox.getX(), top, glassBox.getWidth(), (float)getHeight() - top);
    g.setColour(face::kInk);
    g.setFont(wordsFont().withHeight(wordsFont().getHeight() * kReasonScale));
    g.drawFittedText(reason, area.toNearestInt(), juce::Justification::centred, 3, 1.0f);
}

void ReceiverFace::text(juce::Graphics& g, const juce::String& s, float x, float y, juce::Colour colour,
                        juce::Justification justification, bool numbersFace) const
{
    if (s.isEmpty())
        return;
    const auto font = numbersFace ? numbersFont() : wordsFont();
    juce::GlyphArrangement line;
    ui::addLineOfText(line, font, s, 0.0f, 0.0f);
    const auto width = line.getBoundingBox(0, -1, true).getWidth();
    auto left = x;
    if (justification.testFlags(juce::Justification::horizontallyCentred))
        left = x - width / 2.0f;
    else if (justification.testFlags(juce::Justification::right))
        left = x - width;
    // Centres the font's height on y: with an ascent of 10 and a descent of 4, the baseline lies 3
    // below y and the line reaches 7 either way.
    line.moveRangeOfGlyphs(0, -1, left, y + (font.getAscent() - font.getDescent()) / 2.0f);
    g.setColour(colour);
    line.draw(g);
}

float ReceiverFace::wordsWidth(const juce::String& s) const
{
    return FittedLine::widthOf(s, wordsFont());
}
} // namespace quorvel
