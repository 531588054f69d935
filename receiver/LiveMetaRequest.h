#pragma once

#include "BoundedGet.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace quorvel
{
/** One request for a live stream's metadata (sender name and title), run by the processor's MetaRequestQueue.

    `run` hands its two strings to `deliver` on the running thread, also when the request failed (both empty).
    `cancel`, from any thread, abandons the request at once, so its thread is never left waiting on the network. */
class LiveMetaRequest
{
public:
    using Delivery = std::function<void(const juce::String& senderName, const juce::String& title)>;

    LiveMetaRequest(const juce::String& code, Delivery deliver);

    /** The service's address for a stream code's metadata. */
    static juce::String addressFor(const juce::String& code);

    /** "senderName" and "title" of a JSON object, empty when absent or when the text is not an object. */
    static std::pair<juce::String, juce::String> parseAnswer(const juce::String& body);

    /** Blocking: asks, then delivers. */
    void run();

    void cancel() { request.cancel(); }

private:
    juce::String code;
    Delivery deliver;
    BoundedGet request;

    JUCE_DECLARE_NON_COPYABLE(LiveMetaRequest)
};
} // namespace quorvel
