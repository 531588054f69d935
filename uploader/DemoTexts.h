#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

// Neutral texts the panel's demo states show in place of a real track and account.
namespace demotexts
{
inline const char* const plainTrackTitle = "harbour lights (rough 2)";

// The demo track title; QUORVEL_SNAPSHOT_DEMO (set to anything) switches it to the title of the product
// pictures.
inline bool productPictures()
{
    return std::getenv("QUORVEL_SNAPSHOT_DEMO") != nullptr;
}

inline juce::String trackTitle()
{
    return productPictures() ? "midnight drive (mix 3)" : plainTrackTitle;
}

inline const char* const accountName = "Harbour Lane Studio";
inline const char* const accountEmail = "studio@example.com";
} // namespace demotexts
