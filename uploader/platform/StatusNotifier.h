#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <memory>

// The tray item that most Linux desktops show: a StatusNotifierItem on the session bus, registered with the
// desktop's StatusNotifierWatcher, its menu served over com.canonical.dbusmenu. The bus work runs on a GLib
// main context of a thread of its own; every callback runs on the message thread. The item registers again
// whenever a watcher appears on the bus (also after the watcher restarts).
struct QuorvelStatusNotifierHooks
{
    // The item is shown (a watcher took it) or not (no bus, no watcher, or the watcher went away). The first
    // call reports the state found at start.
    std::function<void(bool shown)> onShownChanged;
    // The host's primary click at the given screen point.
    std::function<void(juce::Point<int> near)> onActivate;
    // A host without menu support asks for the menu at the given screen point.
    std::function<void(juce::Point<int> near)> onContextMenu;
    // A menu entry was clicked: its 1-based position in the item list.
    std::function<void(int picked)> onMenuItem;
};

class QuorvelStatusNotifier
{
public:
    // menuItems as the tray menu lists them ("-" is a separator); ids are 1-based positions.
    QuorvelStatusNotifier(const juce::Image& icon, const juce::String& tooltip, const juce::StringArray& menuItems,
                          QuorvelStatusNotifierHooks hooks);
    // Leaves the bus and joins the thread; no hook runs afterwards.
    ~QuorvelStatusNotifier();

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};
