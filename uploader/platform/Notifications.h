#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Sets up notifications once at start-up. onOpen runs with the link id when the user clicks a sent-file
// notification.
void quorvelInitNotifications(std::function<void(const juce::String& linkId)> onOpen);

// Posts a sent-file notification with a "copy link" action. Does nothing without a notification service.
void quorvelNotifyUploaded(const juce::String& title, const juce::String& body, const juce::String& link,
                           const juce::String& linkId);

// Posts a plain note. Does nothing without a notification service.
void quorvelNotifyNote(const juce::String& title, const juce::String& body);
