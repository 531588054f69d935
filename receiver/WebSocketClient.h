#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace quorvel
{
/** One WebSocket link (ws:// or wss://) that hands every binary message to a callback.

    Callbacks run one at a time, in order, on the link's own thread, never on the caller's. Text messages
    are ignored. The end of a link is reported once through `onClose`; after `close` (or a new `connect`)
    returns, no callback of the old link reaches the owner. wss:// verifies the server's certificate chain
    against the system's trust store (OpenSSL's default paths, so SSL_CERT_FILE is honoured), which each link
    loads on its own thread, and its host name.

    Never call `connect`, `close` or the destructor from one of the callbacks. */
class WebSocketClient
{
public:
    WebSocketClient();
    ~WebSocketClient();

    /** Opens a link; false (and no callback) when the URL cannot be parsed. Closes any open link first. */
    bool connect(const juce::String& url);

    /** Ends the link, if any, without calling onClose, and returns once the link's thread has ended: a name
        lookup under way is abandoned, the close frame is sent and a peer that does not answer it within a
        quarter of a second has its socket cancelled. */
    void close();

    std::function<void()> onOpen;
    std::function<void(const juce::String& reason)> onClose;
    std::function<void(const uint8_t* bytes, int length)> onMessage;

    struct Link;

private:
    std::shared_ptr<Link> holder;

    JUCE_DECLARE_NON_COPYABLE(WebSocketClient)
};
} // namespace quorvel
