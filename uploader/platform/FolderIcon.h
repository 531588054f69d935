#pragma once

#include <juce_core/juce_core.h>

// Gives the folder the application's icon as its custom icon. False when it cannot.
bool quorvelSetFolderIcon(const juce::String& path);
