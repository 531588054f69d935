/*
 * Sends lines to syslog; a static initialiser opens the log once, at first use.
 */
#include "SystemLog.h"

#include <syslog.h>

void quorvelSystemLog(const juce::String& line)
{
    static const bool opened = []
    {
        ::openlog("tavlo-uploader", LOG_PID, LOG_USER);
        return true;
    }();
    juce::ignoreUnused(opened);
    ::syslog(LOG_NOTICE, "%s", line.toRawUTF8());
}
