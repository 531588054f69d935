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

HttpRequest::Limits LiveMetaRequest::metadataLimits()
{
    HttpRequest::Limits limits;
    limits.connectTimeoutMs = 10000;
    limits.deadlineMs = 10000;
    limits.maxAnswerBytes = 64 * 1024;
    return limits;
}

void LiveMetaRequest::run()
{
    juce::String senderName, title;
    const auto answer = request.perform("GET", addressFor(code));
    if (answer.status != 0)
        std::tie(senderName, title) =
            parseAnswer(juce::String::fromUTF8(answer.body.data(), static_cast<int>(answer.body.size())));
    deliver(senderName, title);
}
} // namespace quorvel
