#pragma once

#include <juce_data_structures/juce_data_structures.h>

// Registers or unregisters the application to start at log-in, once, or as the one-shot instruction file
// beside the settings file says.
void quorvelRegisterLoginItem(juce::PropertiesFile& settings);
