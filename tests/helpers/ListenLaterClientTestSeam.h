#pragma once

#include <ListenLaterClient.h>

namespace quorvel
{

/** Test-only access to the client: shortens the sign-in's wait for the browser and the requests' time limits.
    The programs never use it. */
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

    /** Shortens the whole of every request but uploads while the scope lasts. */
    struct ShortRequestDeadline
    {
        explicit ShortRequestDeadline(int ms) : previous(ListenLaterClient::requestDeadlineMs.exchange(ms)) {}
        ~ShortRequestDeadline() { ListenLaterClient::requestDeadlineMs = previous; }
        int previous;
    };

    /** Shortens an upload's time for its answer once its body is sent, while the scope lasts. */
    struct ShortUploadAnswerTime
    {
        explicit ShortUploadAnswerTime(int ms) : previous(ListenLaterClient::uploadAnswerMs.exchange(ms)) {}
        ~ShortUploadAnswerTime() { ListenLaterClient::uploadAnswerMs = previous; }
        int previous;
    };
};

} // namespace quorvel
