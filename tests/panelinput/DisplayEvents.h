#pragma once

// The toolkit's display connection, for the tests that wait on it; no X header is needed to call these.
namespace inputtest
{
// A round trip on the toolkit's connection: the server has sent it every event it had for the program's windows.
void syncWithDisplay();
// Whether events wait in the connection's queue, read off the socket but not yet handled by the toolkit.
bool displayEventsQueued();
} // namespace inputtest
