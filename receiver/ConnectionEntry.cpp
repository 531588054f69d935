#include "ConnectionEntry.h"

namespace quorvel
{
namespace
{
// The number a port text starts with; one too long to be a port gives 0, which is out of range as well.
int portNumber(const juce::String& text)
{
    const auto digits = text.initialSectionContainingOnly("0123456789");
    return digits.length() > 5 ? 0 : digits.getIntValue();
}

std::optional<ConnectionEntry> parseAddress(const juce::String& s)
{
    const auto code = s.containsChar('@') ? s.upToFirstOccurrenceOf("@", false, false).trim() : juce::String();
    auto rest = s.fromFirstOccurrenceOf("@", false, false);
    if (rest.isEmpty())
        rest = s;

    // Without a ":" after the "@" both parts are the whole rest, which never gives a usable port.
    const auto host = rest.containsChar(':') ? rest.upToLastOccurrenceOf(":", false, false).trim() : rest;
    const auto portText = (rest.containsChar(':') ? rest.fromLastOccurrenceOf(":", false, false) : rest).trim();
    if (host.isEmpty() || !juce::CharacterFunctions::isDigit(portText[0]))
        return std::nullopt;
    return ConnectionEntry{host, portNumber(portText), code};
}
} // namespace

std::optional<ConnectionEntry> ConnectionEntry::parse(const juce::String& trimmedText, const juce::String& relayHost)
{
    auto s = trimmedText;
    // A link to a stream page carries the code as its last path segment.
    if (s.startsWithIgnoreCase("http"))
        s = s.fromLastOccurrenceOf("/", false, false).trim();

    if (s.containsChar(':'))
        return parseAddress(s);
    if (s.length() >= minimumCodeLength)
        return ConnectionEntry{relayHost, relayPort, s};
    return std::nullopt;
}
} // namespace quorvel
