#include "HelperApp.h"

START_JUCE_APPLICATION(HelperApp)
