/*
 * Puts the harness's panel into a real desktop window and feeds mouse events to that window's
 * peer, while pop-up menus are found among the desktop's components and operated through their
 * accessibility handlers. SetUp builds the window around the panel, layOut brings size, hit areas
 * and drawn record up to date, and the mouse helpers then turn panel points into peer coordinates.
 * The window only refers to the panel, so it has to be destroyed first.
 */
#include "ShownPanel.h"

#include "DisplayEvents.h"

#include <platform/InputQueue.h>

namespace inputtest
{
bool handleEveryPendingDisplayEvent()
{
    // Has to exist before the round trip and until the pumping ends, as the loop relies on it to
    // notice events that are already off the socket.
    const QuorvelInputQueueWatch inputQueueWatch;
    syncWithDisplay();
    return paneltest::pumpUntil([] { return !displayEventsQueued(); });
}

namespace
{
// Walks the tree depth first, so items come out in child order. A child without a handler is
// skipped together with everything below it. A separator has no role of its own: it is recognised
// as an ignored child with some height directly under the pop-up menu, while other children are
// searched further.
void collectMenuItems(juce::Component& component, std::vector<MenuItem>& items)
{
    for (auto* child : component.getChildren())
    {
        auto* handler = child->getAccessibilityHandler();
        if (handler == nullptr)
            continue;
        if (handler->getRole() == juce::AccessibilityRole::menuItem)
            items.push_back({handler->getTitle(), handler->getCurrentState().isChecked(), handler});
        else if (handler->getRole() == juce::AccessibilityRole::ignored && child->getHeight() > 0 &&
                 component.getAccessibilityHandler() != nullptr &&
                 component.getAccessibilityHandler()->getRole() == juce::AccessibilityRole::popupMenu)
            items.push_back({"---", false, nullptr});
        else
            collectMenuItems(*child, items);
    }
}
} // namespace

PanelWindow::PanelWindow(HelperPanel& panelToHold) : panel(panelToHold)
{
    addAndMakeVisible(panel);
    setBounds(200, 150, panel.getWidth(), panel.getHeight());
    addToDesktop(0);
    setVisible(true);
}

PanelWindow::~PanelWindow()
{
    // The panel belongs to the harness, so it is detached here, not deleted.
    removeChildComponent(&panel);
}

void PanelWindow::resized()
{
    panel.setBounds(getLocalBounds());
}

void ShownPanel::SetUp()
{
    PanelHarness::SetUp();
    letXErrorsPass();
    window = std::make_unique<PanelWindow>(*panel);
    ASSERT_NE(window->getPeer(), nullptr);
    // Shown, the panel starts its timer again; the tests keep driving every tick themselves.
    panel->stopTimer();
}

void ShownPanel::TearDown()
{
    juce::PopupMenu::dismissAllActiveMenus();
    // Lets the dismissed menus deliver their answers while the window and the panel still exist.
    paneltest::pumpFor(20);
    window.reset();
    PanelHarness::TearDown();
}

void ShownPanel::layOut()
{
    // The window follows the face, as the panel's timer makes it do.
    window->setSize(HelperPanel::windowWidth, HelperPanel::windowHeightOf(panel->currentFace()));
    // The tests write the panel's fields directly, as the application does, and then tell it so.
    panel->shownChanged();
    // A snapshot runs the panel's own paint, which records what it drew (the words, the menu's lines).
    panel->createComponentSnapshot(panel->getLocalBounds());
}

juce::Point<int> ShownPanel::screenPointOf(juce::Point<float> panelPoint) const
{
    return panel->localPointToGlobal(panelPoint).roundToInt();
}

void ShownPanel::mouseEvent(juce::Point<float> panelPoint, juce::ModifierKeys modifiers)
{
    auto* peer = window->getPeer();
    const auto onPeer = peer->globalToLocal(panel->localPointToGlobal(panelPoint));
    // Each event is at least 500 ms later than the last, even if the clock has barely moved. Two
    // clicks in a row thus have presses 1000 ms apart and do not merge into a double click.
    eventTime = juce::jmax(eventTime + 500, juce::Time::currentTimeMillis());
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, onPeer, modifiers,
                           juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                           eventTime);
}

void ShownPanel::press(juce::Point<float> at)
{
    mouseEvent(at, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier));
}

void ShownPanel::dragTo(juce::Point<float> at)
{
    // Same event as a press; with the button already down JUCE takes it as a drag.
    mouseEvent(at, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier));
}

void ShownPanel::release(juce::Point<float> at)
{
    mouseEvent(at, juce::ModifierKeys());
}

void ShownPanel::moveTo(juce::Point<float> at)
{
    // Same event as a release; with no button down before it, JUCE takes it as a plain move.
    mouseEvent(at, juce::ModifierKeys());
}

void ShownPanel::click(const juce::Rectangle<float>& area)
{
    ASSERT_FALSE(area.isEmpty()) << "the area is not laid out";
    const auto middle = area.getCentre();
    press(middle);
    release(middle);
}

std::vector<MenuItem> ShownPanel::openMenu() const
{
    std::vector<MenuItem> items;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
    {
        auto* component = desktop.getComponent(i);
        auto* handler = component->getAccessibilityHandler();
        // The panel's own window is left out, and a menu that is not showing does not count. With
        // no menu open the list stays empty, which is what the waits test for.
        if (component != window.get() && component->isShowing() && handler != nullptr &&
            handler->getRole() == juce::AccessibilityRole::popupMenu)
            collectMenuItems(*component, items);
    }
    return items;
}

void ShownPanel::choose(const juce::String& text)
{
    for (const auto& item : openMenu())
        if (item.text == text && item.handler != nullptr)
        {
            // The handler belongs to the menu and goes with it, so nothing of the item is used
            // after this call and the loop is left by returning.
            item.handler->getActions().invoke(juce::AccessibilityActionType::press);
            ASSERT_TRUE(paneltest::pumpUntil([this] { return openMenu().empty(); }));
            paneltest::pumpFor(20);
            return;
        }
    FAIL() << "no item " << text << " in the open menu";
}
} // namespace inputtest
