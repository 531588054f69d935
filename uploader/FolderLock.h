#pragma once

#include <juce_core/juce_core.h>

namespace quorvel
{

/** Holds an exclusive advisory lock (flock) on folder/".verdane.lock" for its lifetime, waiting while another
    process holds it. The lock file is never deleted. */
class FolderLock
{
public:
    explicit FolderLock(const juce::File& folder);
    ~FolderLock();

    bool isLocked() const { return locked; }

private:
    bool locked = false;
    int fd = -1;

    JUCE_DECLARE_NON_COPYABLE(FolderLock)
};

} // namespace quorvel
