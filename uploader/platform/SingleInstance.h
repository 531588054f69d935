#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// One running copy per user and settings namespace. A per-user socket in $XDG_RUNTIME_DIR (named after the
// settings folder) carries a second start to the running copy; a lock file beside it, held for the life of
// the running copy, says whether one runs, so a socket left behind by a crashed copy never blocks a start.

// Called before the application starts. When another copy holds the claim, tells it to show itself and
// returns true: this process should then end. Otherwise claims the socket for this process (or, when even
// that fails, runs without one) and returns false.
bool quorvelHandOverToRunningCopy();

// On the message thread: runs onSecondStart there for every later start that this copy's socket receives.
// Does nothing when this process holds no claim.
void quorvelListenForSecondStarts(std::function<void()> onSecondStart);

// Stops listening and removes the socket; the claim ends with the process.
void quorvelReleaseSingleInstance();

// The socket's path for the current environment.
juce::File quorvelInstanceSocketPath();
