#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <sys/types.h>

namespace quorvel
{

/** The one way both programs start another program.

    A child inherits none of this process's files or sockets (a sign-in listener must not stay bound in a
    browser), reads nothing (its standard input is /dev/null) and runs in a process group of its own, out of
    the signals meant for this program's group (a terminal's Ctrl-C). Every child is waited for, so none is
    left behind as a zombie: `run` waits for its child within a bound, `start` gives a child that its owner
    looks at without waiting until it has ended and been reaped, and `startDetached` hands its program to a
    shell that returns at once, so the program belongs to the system, not to this process.
*/
class Subprocess
{
public:
    struct Result
    {
        bool started = false;  // the program could be started
        bool finished = false; // it ended by itself within the time (otherwise it was killed)
        int exitCode = -1;     // its exit status when it finished, else -1
        juce::String output;   // what it wrote to standard output and standard error, up to the limit
    };

    /** Runs a program (its full path first, then its arguments) to its end and returns what it wrote. After
        timeoutMs, or as soon as cancelled is set (looked at every 50 ms), the program and its process group
        are killed. Returns only once the program has been waited for. Output past maxOutputBytes is read
        and dropped, so a talkative program never blocks on a full pipe. */
    static Result run(const juce::StringArray& command, int timeoutMs, size_t maxOutputBytes,
                      const std::atomic<bool>* cancelled = nullptr);

    /** A program started with `start`, running beside its owner, who looks at it without waiting. */
    class Child
    {
    public:
        Child(pid_t processId, int outputFd, size_t maxOutputBytes);

        /** Kills a program still running and waits for it. An owner that must not wait kills it first and
            keeps looking at `ended` until it says so (a killed program may take a while to end). */
        ~Child();

        /** Never blocks: takes what the program has written so far, and true once it has ended and been
            reaped. */
        bool ended();

        /** Kills the program and its process group; nothing once it has been reaped. */
        void kill();

        /** Once ended: its exit status, or -1 when a signal ended it. */
        int exitCode() const { return status; }

        /** What it wrote to its standard output, up to the limit. */
        juce::String output() const;

    private:
        void readOutput();

        const pid_t processId;
        const int outputFd;
        const size_t maxOutputBytes;
        juce::MemoryOutputStream written;
        bool reaped = false;
        int status = -1;

        JUCE_DECLARE_NON_COPYABLE(Child)
    };

    /** Starts a program (its full path first, then its arguments) and returns at once. What it writes to its
        standard output is kept (up to maxOutputBytes, the rest read and dropped); its standard error stays
        this process's. Null when it could not be started. */
    static std::unique_ptr<Child> start(const juce::StringArray& command, size_t maxOutputBytes);

    /** A program started with `startDetached`, which may outlive this process. */
    class Detached
    {
    public:
        explicit Detached(int statusFd);
        ~Detached();

        /** True once the program could not be started or has ended with an error status. Never blocks. */
        bool failed();

    private:
        int statusFd;
        bool ended = false, endedWithError = false;

        JUCE_DECLARE_NON_COPYABLE(Detached)
    };

    /** Starts a program (found on the PATH) that may run for long, a browser say, without waiting for it.
        Null when even the shell that starts it could not be started. */
    static std::unique_ptr<Detached> startDetached(const juce::StringArray& command);
};

} // namespace quorvel
