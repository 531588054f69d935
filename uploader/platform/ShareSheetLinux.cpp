#include "ShareSheet.h"

// Linux desktops have no share-service picker to hand a link to.
bool quorvelShowShareSheet(const juce::String&, juce::Component&, juce::Rectangle<int>)
{
    return false;
}
