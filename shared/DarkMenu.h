#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace quorvel::ui
{
// The pop-up menu look of both deliverables: JUCE's V4 drawing in one font and five dark colours.
class DarkMenu : public juce::LookAndFeel_V4
{
public:
    explicit DarkMenu(const juce::Font& menuFont);
    ~DarkMenu() override;

    juce::Font getPopupMenuFont() override;

    // Pop-up menus are drawn unscaled, so their words are made 1.1 times larger than the 5.758-unit
    // words of the 1.1-scaled panel and face to look the same size on screen.
    static constexpr float displayScale = 1.1f;

    // The menu look every creator uses: the words face at an x-height of 5.758 x 1.1 pixels
    // and the menu colours set.
    static std::unique_ptr<DarkMenu> create(const juce::Typeface::Ptr& wordsTypeface, float wordsXRatio);

private:
    juce::Font font;
};
} // namespace quorvel::ui
