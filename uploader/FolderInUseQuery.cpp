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
    alive = std::make_shared<bool>(true);
    std::weak_ptr<bool> weakAlive = alive;
    worker = std::thread(
        [this, folder, weakAlive, onAnswer = std::move(onAnswer)]
        {
            // A folder in cloud storage is never moved, so the tool is not asked about it.
            const bool cloudManaged = isCloudManaged(folder);
            const bool inUse = !cloudManaged && folderInUse(folder, true, &cancelled);
            if (cancelled)
                return;
            juce::MessageManager::callAsync(
                [this, folder, inUse, cloudManaged, weakAlive, onAnswer]
                {
                    if (weakAlive.expired())
                        return;
                    // The thread has posted this as its last step: it has ended or is just ending.
                    worker.join();
                    alive.reset();
                    onAnswer(folder, inUse, cloudManaged);
                });
        });
    return true;
}

void FolderInUseQuery::cancel()
{
    cancelled = true;
    alive.reset();
    if (worker.joinable())
        worker.join();
}

} // namespace quorvel::foldermove
