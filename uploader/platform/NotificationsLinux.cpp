#include "Notifications.h"

void quorvelInitNotifications(std::function<void(const juce::String&)>) {}

void quorvelNotifyUploaded(const juce::String&, const juce::String&, const juce::String&, const juce::String&) {}

void quorvelNotifyNote(const juce::String&, const juce::String&) {}
