#pragma once

#include <array>

// The four expiry choices of a listen link, shown by the panel and stored with the bounce defaults.
struct ExpiryChoice
{
    int days;
    bool burnAfterOnePlay;
    const char* label;
};

inline constexpr std::array<ExpiryChoice, 4> kExpiry{{
    {1, false, "24 hours"},
    {3, false, "3 days"},
    {7, false, "7 days"},
    {1, true, "after 1 play"},
}};

inline constexpr int kDefaultExpiryIdx = 2;
