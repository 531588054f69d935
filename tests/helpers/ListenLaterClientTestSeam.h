#pragma once

#include <ListenLaterClient.h>

namespace quorvel
{

/** Test-only access to the client: shortens the sign-in's wait for the browser. The programs never use it. */
struct ListenLaterClientTestSeam
{
    static void setCallbackWaitMs(int ms) { ListenLaterClient::callbackWaitMs = ms; }
    static int callbackWaitMs() { return ListenLaterClient::callbackWaitMs.load(); }

    /** Restores the normal wait when the scope ends. */
    struct ShortCallbackWait
    {
        explicit ShortCallbackWait(int ms) : previous(callbackWaitMs()) { setCallbackWaitMs(ms); }
        ~ShortCallbackWait() { setCallbackWaitMs(previous); }
        int previous;
    };
};

} // namespace quorvel
