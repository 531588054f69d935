#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace quorvel
{
// What the face's entry field means: a pasted stream link, a bare stream code (taken through the service's
// relay) or an address "[code@]host:port". Texts that match none of these mean nothing. A port out of range
// is kept as typed: connecting to it fails with the reason shown.
struct ConnectionEntry
{
    juce::String host;
    int port = 0;
    juce::String code;

    // The relay's port for a bare code.
    static constexpr int relayPort = 4242;
    // Shorter codes are ignored as typing in progress.
    static constexpr int minimumCodeLength = 4;

    // The connection a non-empty, trimmed entry names, or nothing. relayHost is used for a bare code.
    static std::optional<ConnectionEntry> parse(const juce::String& trimmedText, const juce::String& relayHost);

    bool operator==(const ConnectionEntry& other) const
    {
        return host == other.host && port == other.port && code == other.code;
    }
};
} // namespace quorvel
