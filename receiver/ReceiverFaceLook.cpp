/*
 * Turns two environment variables into fixed yes-or-no flags; any value counts as set, even 0.
 */
#include "ReceiverFaceLook.h"

#include <cstdlib>

namespace quorvel::face
{
bool snapshotConnected()
{
    static const bool set = std::getenv("QUORVEL_SNAPSHOT_CONNECTED") != nullptr;
    return set;
}

bool snapshotDemo()
{
    static const bool set = std::getenv("QUORVEL_SNAPSHOT_DEMO") != nullptr;
    return set;
}
} // namespace quorvel::face
