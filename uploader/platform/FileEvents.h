#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Watches one folder (and everything below it) for changed files: files created (also as hard or symbolic
// links), written or moved in. onChange runs on the message thread, once per batch of changes gathered over
// about half a second. A folder that is deleted or moved away and comes back under its name is watched again.
// Starting again replaces the running watch. Returns false when the folder cannot be watched.
bool quorvelStartWatching(const juce::String& path, std::function<void()> onChange);

// Ends the running watch, if any; onChange never runs again afterwards. Safe to call at any time.
void quorvelStopWatching();

// True when no change is on its way: the running watch has nothing unread and no batch waiting to be posted (a batch
// already posted may still wait in the message queue), or no watch runs. Tests wait for it to prove that a change
// caused no call.
bool quorvelWatchIsQuiet();
