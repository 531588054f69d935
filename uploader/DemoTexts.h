#pragma once

#include <juce_core/juce_core.h>

// Neutral texts the panel's demo states show in place of a real track and account.
namespace demotexts
{
// The demo track title; QUORVEL_SNAPSHOT_DEMO switches it to the title of the product pictures.
inline juce::String trackTitle()
{
    return juce::SystemStats::getEnvironmentVariable("QUORVEL_SNAPSHOT_DEMO", {}).isNotEmpty()
               ? "midnight drive (mix 3)"
               : "harbour lights (rough 2)";
}

inline const char* const accountName = "Harbour Lane Studio";
inline const char* const accountEmail = "studio@example.com";
} // namespace demotexts
