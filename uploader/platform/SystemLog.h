#pragma once

#include <juce_core/juce_core.h>

// One line to the system log (syslog, facility user), as the notification glue reports what happened.
void quorvelSystemLog(const juce::String& line);
