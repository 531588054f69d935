// The face's answers to the user: hit areas, the sender and latency menus, the entry field turned into a
// connection, the tag button's stop, and the live-metadata request the timer starts.
#include "ReceiverFace.h"

#include "ConnectionEntry.h"
#include "LiveMetaRequest.h"
#include "ReceiverProcessor.h"

namespace quorvel
{
namespace
{
// Item ids start above 0 because JUCE reports 0 for a dismissed menu; less the base, that gives a
// negative index, which the callbacks drop. Id 102 is the third listed sender.
constexpr int kSenderItemBase = 100;
constexpr int kLatencyItemBase = 200;
} // namespace

bool ReceiverFace::inHeaderArea(juce::Point<float> p) const
{
    return headerBox.expanded(3.0f).contains(p) || settingsLabelBox.contains(p);
}

// paintTagAndEntry empties the tag's box when there is no label. The size test is needed because
// an empty box at the origin, expanded by 2, would still take in points around (0, 0).
bool ReceiverFace::onTag(juce::Point<float> p) const
{
    return tagBox.getWidth() > 0 && tagBox.getHeight() > 0 && tagBox.expanded(2.0f).contains(p);
}

void ReceiverFace::mouseDown(const juce::MouseEvent& event)
{
    const auto p = event.position;
    // With the panel open, a press outside it closes it here and opens no menu. The header is left
    // out because its release toggles the panel shut in mouseUp.
    if (settingsOpen && !settingsPanelBox.contains(p) && !inHeaderArea(p))
    {
        settingsOpen = false;
        repaint();
        return;
    }
    if (inHeaderArea(p))
    {
        headerPressed = true;
        repaint();
    }
    else if (localBox.contains(p))
    {
        showSenderMenu();
    }
    else if (latencyBox.contains(p))
    {
        showLatencyMenu();
    }
}

void ReceiverFace::mouseUp(const juce::MouseEvent& event)
{
    const auto p = event.position;
    // The header key acts on release, and only if the pointer is still in its area, so dragging
    // away cancels it. The return keeps that release from reaching the tag.
    if (headerPressed)
    {
        headerPressed = false;
        if (inHeaderArea(p))
            settingsOpen = !settingsOpen;
        repaint();
        return;
    }
    if (!onTag(p))
        return;

    if (processor.engine.isThreadRunning())
    {
        processor.disconnectFromSender();
        // The trail's counters are reset on the audio thread: tapOutput takes this flag at its
        // next block.
        processor.trailReset.exchange(true);
        entryField->clear();
        repaint();
    }
    else
    {
        connectFromField();
    }
}

void ReceiverFace::mouseMove(const juce::MouseEvent& event)
{
    const auto p = event.position;
    juce::String key;
    if (onTag(p))
        key = "tag";
    else if (localBox.contains(p))
        key = "local";
    else if (latencyBox.contains(p))
        key = "latency";
    else if (inHeaderArea(p))
        key = "header";

    // Moves within one area keep the same key, so only crossing a border repaints.
    if (key != hoverKey)
    {
        hoverKey = key;
        repaint();
    }
    setMouseCursor(key.isNotEmpty() ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void ReceiverFace::mouseExit(const juce::MouseEvent&)
{
    if (hoverKey.isEmpty())
        return;
    hoverKey = {};
    repaint();
}

juce::PopupMenu::Options ReceiverFace::menuOptions(juce::Rectangle<float> area)
{
    // The order matters: withTargetComponent also sets the target area to the whole component, so
    // the pick box's own area has to come after it. That area is in screen coordinates, hence the
    // conversion.
    return juce::PopupMenu::Options().withTargetComponent(this).withTargetScreenArea(
        localAreaToGlobal(area.toNearestInt()));
}

void ReceiverFace::showSenderMenu()
{
    auto senders = processor.browser.getSenders();
    if (senders.empty())
        return;

    // The sender chosen is the one listed when the menu opened, even if discovery has dropped it since.
    auto menu = senderMenu(senders);
    menu.showMenuAsync(menuOptions(localBox), lifetime.guard(
                                                  [this, listed = std::move(senders)](int result)
                                                  {
                                                      const auto index = result - kSenderItemBase;
                                                      if (index < 0 || index >= (int)listed.size())
                                                          return;
                                                      processor.connectTo(listed[(size_t)index]);
                                                      repaint();
                                                  }));
}

juce::PopupMenu ReceiverFace::senderMenu(const std::vector<BonjourBrowser::Sender>& senders)
{
    juce::PopupMenu menu;
    menu.setLookAndFeel(menuLook.get());
    menu.addSectionHeader("senders on this network");
    // The id carries the sender's position, so the callback must look it up in the same list the
    // menu was built from.
    for (size_t i = 0; i < senders.size(); ++i)
        menu.addItem(kSenderItemBase + (int)i, senders[i].name + "   (" + juce::String(senders[i].port) + ")");
    return menu;
}

juce::PopupMenu ReceiverFace::latencyMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel(menuLook.get());
    // The host can set values between the presets, so the nearest one is ticked: 300 ms ticks the
    // 250 ms item.
    const int ticked = nearestPreset(processor.latency->get());
    for (int i = 0; i < (int)kLatencyPresets.size(); ++i)
        menu.addItem(kLatencyItemBase + i, kLatencyPresets[(size_t)i].label, true, i == ticked);
    return menu;
}

void ReceiverFace::showLatencyMenu()
{
    latencyMenu().showMenuAsync(menuOptions(latencyBox), lifetime.guard(
                                                             [this](int result)
                                                             {
                                                                 const auto index = result - kLatencyItemBase;
                                                                 if (index < 0 || index >= (int)kLatencyPresets.size())
                                                                     return;
                                                                 auto* parameter = processor.latency;
                                                                 // The host works with values from 0 to 1, so the
                                                                 // milliseconds are converted first: on the 64 to
                                                                 // 1000 range, 250 becomes (250 - 64) / 936, about
                                                                 // 0.2.
                                                                 parameter->setValueNotifyingHost(
                                                                     parameter->getNormalisableRange().convertTo0to1(
                                                                         kLatencyPresets[(size_t)index].ms));
                                                                 repaint();
                                                             }));
}

void ReceiverFace::connectFromField()
{
    const auto text = entryField->getText().trim();
    // With nothing typed, the discovered senders are offered instead.
    if (text.isEmpty())
    {
        showSenderMenu();
        return;
    }
    // Text that does not parse leaves the connection and the typed words as they were.
    if (const auto entry = ConnectionEntry::parse(text, QUORVEL_RELAY_HOST))
        processor.connectToAddress(entry->host, entry->port, entry->code);
    repaint();
}

void ReceiverFace::fetchLiveMeta(const juce::String& code)
{
    // The answer arrives on the metadata thread, which may outlive the face: it takes the poster along.
    auto showAnswer = [this, back = lifetime.poster()](const juce::String& senderName, const juce::String& title)
    {
        // Only the posted call touches the face's members. Trimming turns an answer of mere blanks
        // into an empty string, so liveName and entryText move on to their next choice.
        back.post(
            [this, senderName, title]
            {
                liveSenderName = senderName.trim();
                liveTitle = title.trim();
                repaint();
            });
    };
    processor.pool.add(std::make_unique<LiveMetaRequest>(code, std::move(showAnswer)));
}
} // namespace quorvel
