#include "FolderLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quorvel
{

FolderLock::FolderLock(const juce::File& folder)
{
    const auto path = folder.getChildFile(".verdane.lock").getFullPathName();
    // A link planted in the folder under the lock's name must not make the lock open (and create) its target.
    fd = ::open(path.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);

    if (fd < 0)
        return;

    int rc;
    do
        rc = ::flock(fd, LOCK_EX);
    while (rc != 0 && errno == EINTR);

    locked = rc == 0;
}

FolderLock::~FolderLock()
{
    if (fd < 0)
        return;

    if (locked)
        ::flock(fd, LOCK_UN);

    ::close(fd);
}

} // namespace quorvel
