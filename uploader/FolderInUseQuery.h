#pragma once

#include <LifetimeToken.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace quorvel::foldermove
{

/** Asks whether a folder lies in cloud-managed storage (`isCloudManaged`, which walks up to 100001 entries below
    it) and, when it does not, whether it is in use (`folderInUse`, which runs the open-files tool for a fraction
    of a second or more), on a thread of its own, and hands the answers to the message thread, which never waits
    for the walk or the tool. One question at a time. `cancel` and the destructor end a running question (the tool is
   killed) and wait for its thread; an answer that was already posted is then dropped. */
class FolderInUseQuery
{
public:
    using Answer = std::function<void(const juce::File& folder, bool inUse, bool cloudManaged)>;

    FolderInUseQuery() = default;
    ~FolderInUseQuery();

    /** Message thread. False, and nothing is asked, while another question runs. */
    bool ask(const juce::File& folder, Answer onAnswer);

    /** Message thread. */
    void cancel();

    bool running() const { return question != nullptr; }

private:
    // The question being asked; its answer is posted through its lifetime token, so an answer to a question
    // that was cancelled (or to a query that has gone) is dropped.
    struct Question
    {
        std::thread worker;
        LifetimeToken lifetime;
    };
    std::unique_ptr<Question> question;
    std::atomic<bool> cancelled{false};

    JUCE_DECLARE_NON_COPYABLE(FolderInUseQuery)
};

} // namespace quorvel::foldermove
