#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// The tray icon's menu, as the desktop shows a pop-up menu. Each string of items is one entry, "-" a
// separator; an entry's id is its 1-based position in the list.

// Returns at once; the menu opens at the mouse after the current event, and callback (when set) then runs on
// the message thread with the chosen id, or 0 when the menu was dismissed.
void quorvelShowNativeMenu(const juce::StringArray& items, std::function<void(int picked)> callback);

// A text description of the menu built from items: its class, font and item count, then one line per entry.
juce::String quorvelDescribeNativeMenu(const juce::StringArray& items);
