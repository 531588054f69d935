/*
 * Supplies JUCE's pop-up menus with a font fixed at construction and colours set by the factory
 * function; an instance built through the constructor alone keeps the base class's colours.
 */
#include "DarkMenu.h"

#include "GlyphSizing.h"

namespace quorvel::ui
{
namespace
{
// Three-number colours are opaque RGB; the hexadecimal ones carry their alpha first.
const juce::Colour kMenuBg(27, 27, 26);
const juce::Colour kLight(0xffe2e1db);
const juce::Colour kGrey(0xff969591);
const juce::Colour kMenuHighlight(58, 57, 55);
} // namespace

DarkMenu::DarkMenu(const juce::Font& menuFont) : font(menuFont) {}

DarkMenu::~DarkMenu() = default;

juce::Font DarkMenu::getPopupMenuFont()
{
    return font;
}

std::unique_ptr<DarkMenu> DarkMenu::create(const juce::Typeface::Ptr& wordsTypeface, float wordsXRatio)
{
    // The x-height comes to 5.758 x 1.1, about 6.33 pixels. The ratio is a divisor, so it must not
    // be zero.
    auto menu =
        std::make_unique<DarkMenu>(fontForInkHeight(wordsTypeface, wordsXRatio, glyphs::wordsXHeight * displayScale));
    menu->setColour(juce::PopupMenu::backgroundColourId, kMenuBg);
    menu->setColour(juce::PopupMenu::textColourId, kLight);
    menu->setColour(juce::PopupMenu::headerTextColourId, kGrey);
    menu->setColour(juce::PopupMenu::highlightedBackgroundColourId, kMenuHighlight);
    menu->setColour(juce::PopupMenu::highlightedTextColourId, juce::Colours::white);
    return menu;
}
} // namespace quorvel::ui
