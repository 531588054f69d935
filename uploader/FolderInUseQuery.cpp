#include "FolderInUseQuery.h"

#include "FolderMove.h"

#include <juce_events/juce_events.h>

namespace quorvel::foldermove
{

FolderInUseQuery::~FolderInUseQuery()
{
    cancel();
}

bool FolderInUseQuery::ask(const juce::File& folder, Answer onAnswer)
{
    if (running())
        return false;
    cancelled = false;
    question = std::make_unique<Question>();
    question->worker = std::thread(
        [this, asked = question.get(), folder, onAnswer = std::move(onAnswer)]
        {
            // A folder in cloud storage is never moved, so the tool is not asked about it.
            const bool cloudManaged = isCloudManaged(folder);
            const bool inUse = !cloudManaged && folderInUse(folder, true, &cancelled);
            if (cancelled)
                return;
            asked->lifetime.post(
                [this, folder, inUse, cloudManaged, onAnswer]
                {
                    // The thread has posted this as its last step: it has ended or is just ending.
                    question->worker.join();
                    question.reset();
                    onAnswer(folder, inUse, cloudManaged);
                });
        });
    return true;
}

void FolderInUseQuery::cancel()
{
    cancelled = true;
    if (question == nullptr)
        return;
    question->worker.join();
    question.reset();
}

} // namespace quorvel::foldermove
