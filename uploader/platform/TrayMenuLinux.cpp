/*
 * Builds a JUCE pop-up menu from a list of strings, then either shows it or describes it as text.
 * Both paths go through the same builder, so the description reflects the entries that would be
 * shown. Nothing is kept between calls: each one builds its own menu.
 */
#include "TrayMenu.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
juce::PopupMenu qvBuildMenu(const juce::StringArray& items)
{
    juce::PopupMenu menu;
    for (int i = 0; i < items.size(); ++i)
    {
        // A separator still uses up a position: "Open", "-", "Quit" gives Quit id 3. Ids start at
        // 1 because JUCE reports 0 for a dismissed menu.
        if (items[i] == "-")
            menu.addSeparator();
        else
            menu.addItem(i + 1, items[i]);
    }
    return menu;
}

// An entry drawn in something other than the menu's own font and colour.
bool isAttributed(const juce::PopupMenu::Item& item)
{
    // A default Colour means no colour was set on the item.
    return item.colour != juce::Colour() || item.customComponent != nullptr || item.image != nullptr;
}
} // namespace

void quorvelShowNativeMenu(const juce::StringArray& items, std::function<void(int)> callback)
{
    // The list is copied into the lambda, as the caller's may be gone when it runs.
    juce::MessageManager::callAsync(
        [items, callback = std::move(callback)]
        {
            const auto mouse = juce::Desktop::getMousePosition();
            // The inner lambda holds its own copy of callback because showMenuAsync returns before
            // anything is picked.
            qvBuildMenu(items).showMenuAsync(juce::PopupMenu::Options().withTargetScreenArea({mouse.x, mouse.y, 1, 1}),
                                             [callback](int picked)
                                             {
                                                 if (callback)
                                                     callback(picked);
                                             });
        });
}

juce::String quorvelDescribeNativeMenu(const juce::StringArray& items)
{
    const auto menu = qvBuildMenu(items);
    const auto font = juce::LookAndFeel::getDefaultLookAndFeel().getPopupMenuFont();
    const auto typeface = font.getTypefacePtr();
    const auto fontName = typeface != nullptr ? typeface->getName() : font.getTypefaceName();

    juce::String lines;
    int count = 0;
    // The count includes separators, but JUCE drops leading and repeated ones, so it can be lower
    // than items.size().
    for (juce::PopupMenu::MenuItemIterator entries(menu); entries.next(); ++count)
    {
        const auto& item = entries.getItem();
        lines << "  [" << item.itemID << "] " << (item.isSeparator ? juce::String("(separator)") : item.text);
        if (isAttributed(item))
            lines << "  <-- ATTRIBUTED (not the system font)";
        lines << "\n";
    }
    return "class=juce::PopupMenu font=" + fontName + "@" + juce::String(font.getHeightInPoints(), 1) +
           " items=" + juce::String(count) + "\n" + lines;
}
