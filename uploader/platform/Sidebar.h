#pragma once

#include <juce_core/juce_core.h>

// Adds the folder to the end of the file manager's sidebar favourites. False when it cannot.
bool quorvelAddToFinderSidebar(const juce::String& path);

// Keeps a sidebar favourite of a moved folder showing the folder's new name. False when a favourite
// could not be updated.
bool quorvelRefreshSidebarFor(const juce::String& path);
