// Pure rules of the face: what the entry field names, which latency preset a value shows, how time reads.
#include <ConnectionEntry.h>
#include <ReceiverFace.h>

#include <gtest/gtest.h>

#include <optional>

using quorvel::ConnectionEntry;

// Each row gives a typed text and the host, port and code that parse must return, with nullopt
// where the text names no connection. The relay's host is passed in, so a bare code yields that
// host with port 4242.
TEST(ConnectionEntryRules, TextsNameTheConnectionTheyShould)
{
    const juce::String relay = "relay.example";
    struct Case
    {
        const char* text;
        std::optional<ConnectionEntry> expected;
    };
    // A colon makes a text an address and the last one splits off the port, so "fe80::1:5004"
    // gives host "fe80::1". Without a colon, "code@host" is a relay code as a whole. Parsing
    // doesn't enforce the port's range: 0 and 65536 come through as they are, and a number too
    // long for an int gives 0.
    const Case cases[] = {
        {"abc", std::nullopt},
        {"abcd", ConnectionEntry{relay, 4242, "abcd"}},
        {"192.168.1.20:5004", ConnectionEntry{"192.168.1.20", 5004, ""}},
        {"k3y @ studio.local:5004", ConnectionEntry{"studio.local", 5004, "k3y"}},
        {"192.168.1.20:0", ConnectionEntry{"192.168.1.20", 0, ""}},
        {"192.168.1.20:65536", ConnectionEntry{"192.168.1.20", 65536, ""}},
        {"127.0.0.1:99999999999", ConnectionEntry{"127.0.0.1", 0, ""}},
        {"192.168.1.20:65535", ConnectionEntry{"192.168.1.20", 65535, ""}},
        {"192.168.1.20:", std::nullopt},
        {":5004", std::nullopt},
        {"192.168.1.20:5004x", ConnectionEntry{"192.168.1.20", 5004, ""}},
        {"code@host", ConnectionEntry{relay, 4242, "code@host"}},
        {"code@:5004", std::nullopt},
        {"code@", ConnectionEntry{relay, 4242, "code@"}},
        {"HtTpS://tavlo.app/live/Xy7Q", ConnectionEntry{relay, 4242, "Xy7Q"}},
        {"https://tavlo.app/live/", std::nullopt},
        {"httpcode", ConnectionEntry{relay, 4242, "httpcode"}},
        {"fe80::1:5004", ConnectionEntry{"fe80::1", 5004, ""}},
    };
    for (const auto& c : cases)
    {
        const auto parsed = ConnectionEntry::parse(c.text, relay);
        // Stops the test on a mismatch, so that expected surely holds a value when it is
        // dereferenced below.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.text;
        if (parsed)
        {
            EXPECT_TRUE(*parsed == *c.expected)
                << c.text << " gave " << parsed->host << " " << parsed->port << " " << parsed->code;
        }
    }
}

TEST(LatencyPresetRule, NearestPresetTiesGoToTheLowerOne)
{
    // Most values sit on or just past a midpoint: (64 + 128) / 2 = 96 still shows 64 ms, while 97
    // shows 128 ms. Likewise 189, 375 and 750 are exact ties, and 2000 lies beyond the last preset
    // and stays on it.
    const std::pair<float, const char*> cases[] = {{64.0f, "lowest - 64 ms"},       {96.0f, "lowest - 64 ms"},
                                                   {97.0f, "low - 128 ms"},         {189.0f, "low - 128 ms"},
                                                   {250.0f, "balanced - 250 ms"},   {375.0f, "balanced - 250 ms"},
                                                   {500.0f, "safe - 500 ms"},       {750.0f, "safe - 500 ms"},
                                                   {751.0f, "smoothest - 1000 ms"}, {2000.0f, "smoothest - 1000 ms"}};
    for (const auto& [ms, label] : cases)
        EXPECT_STREQ(quorvel::ReceiverFace::kLatencyPresets[(size_t)quorvel::ReceiverFace::nearestPreset(ms)].label,
                     label)
            << ms;
}

TEST(ElapsedTime, MinutesAndTwoDigitSeconds)
{
    // Minutes run on past the hour: 4503 s is 75 * 60 + 3, shown as "75:03".
    const std::pair<int, const char*> cases[] = {{0, "0:00"},    {7, "0:07"},     {59, "0:59"},   {61, "1:01"},
                                                 {754, "12:34"}, {3600, "60:00"}, {4503, "75:03"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(quorvel::ReceiverFace::elapsedText(seconds), text) << seconds;
}
