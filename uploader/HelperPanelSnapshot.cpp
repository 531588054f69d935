/*
 * Forces the panel into a named demo look by setting its own fields, and turns what it shows into
 * PNG pictures and a JSON record. It also drives a timed run over a given audio file: stage, wait
 * for a link, tap go, wait for the outcome, with a picture at each stage. The waits are chained
 * timer polls rather than blocking loops, so the message thread stays free between checks.
 */
#include "HelperPanel.h"

#include "DemoTexts.h"

#include <GroundRenderer.h>

// The panel's snapshot side: the demo states that pretend to be in one of the panel's states, its
// picture, the drawn record and the scripted upload that photographs three moments. All on the message
// thread.
namespace
{
const juce::String demoPin = "4821";
const juce::String longDemoName = "night drive (mix 3) - extended late version, strings up, vocal down a touch, "
                                  "bounced 4 aug for the label";
const juce::String demoBounceFolder = "/home/you/Music/tavlo";
constexpr int demoBounceSentCount = 3;
constexpr int sharedFlashTicks = 1000;
constexpr int pollIntervalMs = 150;
// Both picture paths share this factor: a 300 by 200 panel gives a 600 by 400 image.
constexpr float snapshotScale = 2.0f;
constexpr int pictureBufferBytes = 16384;

juce::var stringsOf(const juce::StringArray& strings)
{
    juce::Array<juce::var> list;
    for (const auto& text : strings)
        list.add(text);
    return list;
}
} // namespace

// Flags are raised here and not cleared, so a second call adds to the first: "staging" followed by
// "idle" sets demoSignedIn and leaves demoStaged as it was. An unknown state matches no branch and
// only gets the closing steps.
void HelperPanel::applyDemoState(const juce::String& state)
{
    const auto linkFields = [this]
    {
        demoStaged = true;
        setTyped(&HelperPanel::nameEditor, demotexts::trackTitle());
        setTyped(&HelperPanel::messageEditor,
                 demotexts::productPictures() ? "mix 3 with the new chorus" : "v3 with the new chorus");
        setTyped(&HelperPanel::pinEditor, demoPin);
    };
    const auto ready = [this, linkFields]
    {
        linkFields();
        sent = true;
        setFieldsEnabled(false);
    };

    if (state == "staging")
    {
        demoStaged = true;
        setTyped(&HelperPanel::nameEditor, demotexts::plainTrackTitle);
    }
    else if (state == "staging-empty")
        demoStaged = true;
    else if (state == "staging-long")
    {
        demoStaged = demoLongName = true;
        setTyped(&HelperPanel::nameEditor, longDemoName);
        // The editor can be absent. With the caret at 0 the view shows the start of the long name,
        // not its end.
        if (nameEditor != nullptr)
            nameEditor->setCaretPosition(0);
    }
    else if (state == "idle")
        demoSignedIn = true;
    else if (state == "dragover")
        demoSignedIn = dragOver = true;
    else if (state == "uploading")
    {
        demoStaged = demoUploading = true;
        setTyped(&HelperPanel::nameEditor, demotexts::plainTrackTitle);
    }
    else if (state == "ready")
        ready();
    else if (state == "confirm")
    {
        linkFields();
        dlConfirmOpen = dlPending = true;
    }
    else if (state == "shared")
    {
        ready();
        shareLink();
        // Set after shareLink(), so this value replaces whatever that call left in the counter.
        copiedFlash = sharedFlashTicks;
    }
    else if (state == "intro1" || state == "intro2")
    {
        introBeat = state == "intro1" ? 1 : 2;
        introActive = true;
    }
    else if (state == "settings")
    {
        settingsOpen = demoSignedIn = watching = true;
        bounceFolderPath = demoBounceFolder;
        sentCount = demoBounceSentCount;
    }
    else if (state == "settings-empty")
        settingsOpen = demoSignedIn = true;
    else if (state == "acctpop")
        demoSignedIn = demoAccount = menuOpen = true;
    else if (state == "acctpop-out")
        menuOpen = demoSignedOutMenu = true;

    // Also reached by "ready", "confirm" and "shared", because linkFields raises demoStaged. No
    // audio file is staged here, so the format numbers are filled in by hand.
    if (demoStaged)
    {
        sampleRate = 44100.0;
        bitsPerSample = 24;
    }
    layOutShown();
}

void HelperPanel::shoot(const juce::File& path)
{
    // A face changed since the last tick (a file staged just now) is photographed whole, not clipped to the
    // old window height.
    followFaceHeight();
    layOutShown();
    // FileOutputStream appends to an existing file, so without the delete the new PNG would land
    // behind the old bytes.
    path.deleteFile();
    const auto picture = createComponentSnapshot(getLocalBounds(), true, snapshotScale);
    juce::FileOutputStream out(path, pictureBufferBytes);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream(picture, out);
}

// Unlike shoot(), this does not update the height or the layout first; it draws the panel at its
// current size.
void HelperPanel::shootGround(const juce::File& path)
{
    path.deleteFile();
    juce::Image ground(juce::Image::ARGB, juce::roundToInt(snapshotScale * (float)getWidth()),
                       juce::roundToInt(snapshotScale * (float)getHeight()), true);
    {
        // The inner block ends the graphics context and the renderer before the image is encoded
        // below.
        quorvel::ui::GroundRenderer renderer(ground);
        juce::Graphics g(renderer);
        // The panel paints in its own coordinates, so point (10, 20) lands on pixel (20, 40) of
        // the enlarged image.
        g.addTransform(juce::AffineTransform::scale(snapshotScale));
        paintEntireComponent(g, true);
    }
    juce::FileOutputStream out(path, pictureBufferBytes);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream(ground, out);
}

void HelperPanel::writeDrawnRecord(const juce::File& file) const
{
    juce::Array<juce::var> words;
    for (const auto& drawn : drawnWords)
    {
        auto word = std::make_unique<juce::DynamicObject>();
        word->setProperty("text", drawn.text);
        word->setProperty("font", drawn.font);
        word->setProperty("colour", drawn.colour);
        word->setProperty("on", drawn.on);
        // Order is x, y, width, height.
        word->setProperty("box", juce::Array<juce::var>{drawn.box.getX(), drawn.box.getY(), drawn.box.getWidth(),
                                                        drawn.box.getHeight()});
        // The var takes over the reference-counted object, so the unique_ptr must let go of it or
        // it would be deleted twice.
        words.add(juce::var(word.release()));
    }
    auto record = std::make_unique<juce::DynamicObject>();
    record->setProperty("words", words);
    record->setProperty("menu", stringsOf(menuLines));
    record->setProperty("events", stringsOf(events));
    // Written as UTF-8 without a byte order mark, over several lines, with CRLF line ends.
    file.replaceWithText(juce::JSON::toString(juce::var(record.release()), false, 15), false, false, "\r\n");
}

namespace
{
// Looks at the condition every 150 ms until it holds or the deadline passes, then runs the continuation, which
// therefore may start the next poll. Ends with the panel.
void pollUntil(const quorvel::LifetimeToken& lifetime, std::function<bool()> condition, juce::uint32 deadline,
               std::function<void()> then)
{
    // The first check comes one interval after the call, never at once, so the continuation does
    // not run inside the caller.
    juce::Timer::callAfterDelay(pollIntervalMs,
                                lifetime.guard(
                                    [&lifetime, condition, deadline, then]
                                    {
                                        // A timeout also falls through to the continuation, which
                                        // is not told which of the two happened. The lifetime
                                        // token is held by reference, so it must be one that lives
                                        // as long as the panel.
                                        if (!condition() && juce::Time::getMillisecondCounter() < deadline)
                                            return pollUntil(lifetime, condition, deadline, then);
                                        then();
                                    }));
}
} // namespace

void HelperPanel::pollThen(std::function<bool()> condition, double timeoutSeconds, std::function<void()> then)
{
    const auto deadline =
        juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(juce::roundToInt(timeoutSeconds * 1000.0));
    pollUntil(lifetime, std::move(condition), deadline, std::move(then));
}

// The steps are defined last to first because each captures the next one. They capture by value,
// since this function returns before the first poll fires. A basePath of "/tmp/run" gives
// "/tmp/run-1-uploading.png" and so on.
void HelperPanel::debugAutoRun(const juce::File& audioFile, const juce::String& basePath, std::function<void()> done)
{
    const auto picture = [basePath](const char* suffix) { return juce::File(basePath + suffix); };

    // Every step runs from a poll, which ends with the panel.
    const auto ready = [this, picture, done]
    {
        shoot(picture("-3-ready.png"));
        // Reached after a timeout too, so done means the run has ended, not that the upload
        // succeeded.
        done();
    };
    const auto details = [this, picture, ready]
    {
        // Taken before goTap(), so the picture shows the panel as it was before the tap.
        shoot(picture("-2-details.png"));
        goTap();
        pollThen([this] { return sent || client.statusText.isNotEmpty(); }, 60.0, ready);
    };
    const auto uploading = [this, picture, details, audioFile]
    {
        stage(audioFile);
        setTyped(&HelperPanel::nameEditor, "b33 real run");
        setTyped(&HelperPanel::messageEditor, "typed while uploading");
        shoot(picture("-1-uploading.png"));
        pollThen([this] { return client.linkUrl.isNotEmpty() || demoStaged; }, 120.0, details);
    };
    // A condition that never holds makes this a plain delay: checks at 150 ms steps pass the 1000
    // ms deadline at about 1050 ms.
    pollThen([] { return false; }, 1.0, uploading);
}
