#include "Sidebar.h"

bool quorvelAddToFinderSidebar(const juce::String&)
{
    return false;
}

bool quorvelRefreshSidebarFor(const juce::String&)
{
    return false;
}
