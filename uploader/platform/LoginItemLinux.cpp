#include "LoginItem.h"

void quorvelRegisterLoginItem(juce::PropertiesFile&) {}
