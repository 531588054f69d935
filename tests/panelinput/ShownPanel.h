#pragma once

#include <panel/PanelFixture.h>

#include <memory>
#include <vector>

namespace juce
{
// Lets the test framework print the string lists it compares.
inline void PrintTo(const StringArray& strings, std::ostream* out)
{
    *out << "{" << strings.joinIntoString(", ") << "}";
}
} // namespace juce

namespace inputtest
{
// A window on the display holding the panel, as the application shows it.
class PanelWindow : public juce::Component
{
public:
    explicit PanelWindow(HelperPanel& panelToHold);
    ~PanelWindow() override;
    void resized() override;

private:
    HelperPanel& panel;
};

// One item of the pop-up menu that is open, as its accessibility handler describes it; separators are
// listed as "---".
struct MenuItem
{
    juce::String text;
    bool ticked = false;
    juce::AccessibilityHandler* handler = nullptr;
};

// Gives the test process the X error policy a JUCE application runs with: an error does not end it.
void letXErrorsPass();

// Has the server send every event it has for the program's windows so far (a round trip on the toolkit's
// connection) and waits until the toolkit has handled them all: the application's input-queue watch makes the
// toolkit read what the round trip took off the socket. False when they stayed queued.
bool handleEveryPendingDisplayEvent();

// The panel of the harness shown in a window, driven through the window's peer: the mouse events take
// the path the display's events take, from the peer through JUCE's mouse source to the panel.
class ShownPanel : public paneltest::PanelHarness
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Lays the panel out for the fields the test wrote and paints it once, so that its drawn record is current.
    void layOut();

    void press(juce::Point<float> at);
    void dragTo(juce::Point<float> at);
    void release(juce::Point<float> at);
    void moveTo(juce::Point<float> at);
    // Lays the panel out, then presses and releases at the middle of the area (which must be laid out).
    void click(const juce::Rectangle<float>& area);

    std::vector<MenuItem> openMenu() const;
    // Chooses the item with this text from the open pop-up menu and waits for the menu's answer.
    void choose(const juce::String& text);

    juce::Point<int> screenPointOf(juce::Point<float> panelPoint) const;

    std::unique_ptr<PanelWindow> window;

private:
    void mouseEvent(juce::Point<float> panelPoint, juce::ModifierKeys modifiers);
    juce::int64 eventTime = 0;
};
} // namespace inputtest
