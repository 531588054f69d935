#pragma once

#include "HttpRequest.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace quorvel
{
/** One request for a live stream's metadata (sender name and title), run as a job of the processor's pool.

    The job hands its two strings to `deliver` on the pool's thread, also when the request failed (both
    empty). Interrupting the job (the pool's removal of running jobs, as the processor's destructor does)
    abandons the request at once, so the pool is never left waiting on the network and never has to end its
    thread by force. */
class LiveMetaRequest : public juce::ThreadPoolJob, private juce::Thread::Listener
{
public:
    using Delivery = std::function<void(const juce::String& senderName, const juce::String& title)>;

    LiveMetaRequest(const juce::String& code, Delivery deliver);
    ~LiveMetaRequest() override;

    /** The service's address for a stream code's metadata. */
    static juce::String addressFor(const juce::String& code);

    /** "senderName" and "title" of a JSON object, empty when absent or when the text is not an object. */
    static std::pair<juce::String, juce::String> parseAnswer(const juce::String& body);

    JobStatus runJob() override;

private:
    /** The whole request, name lookup included, within 10 s; an answer of at most 64 KiB. */
    static HttpRequest::Limits metadataLimits();

    void exitSignalSent() override;

    juce::String code;
    Delivery deliver;
    HttpRequest request{metadataLimits()};

    JUCE_DECLARE_NON_COPYABLE(LiveMetaRequest)
};
} // namespace quorvel
