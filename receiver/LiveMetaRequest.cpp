/*
 * Fetches a stream's metadata over HTTP, parses the JSON body and passes both strings on, all on
 * the thread that calls run.
 */
#include "LiveMetaRequest.h"

namespace quorvel
{
LiveMetaRequest::LiveMetaRequest(const juce::String& streamCode, Delivery delivery)
    : code(streamCode), deliver(std::move(delivery))
{
}

juce::String LiveMetaRequest::addressFor(const juce::String& streamCode)
{
    return juce::String(QUORVEL_API_BASE) + "/live/" + juce::URL::addEscapeChars(streamCode, true, true) + "/meta";
}

std::pair<juce::String, juce::String> LiveMetaRequest::parseAnswer(const juce::String& body)
{
    const auto answer = juce::JSON::parse(body);
    return {answer.getProperty("senderName", {}).toString(), answer.getProperty("title", {}).toString()};
}

void LiveMetaRequest::run()
{
    juce::String senderName, title;
    // A failed fetch skips the parsing and leaves both strings empty, so the delivery below still
    // happens exactly once per run.
    if (const auto body = request.fetch(addressFor(code)))
        std::tie(senderName, title) = parseAnswer(juce::String::fromUTF8(body->data(), static_cast<int>(body->size())));
    deliver(senderName, title);
}
} // namespace quorvel
