// The system's requests to end the program: SIGINT and SIGTERM on Linux,
// Ctrl-C or a closing console on Windows, and the end of the user's session.
#pragma once

#include <functional>

// First thing at start: catches the requests and keeps them until they can
// be served. On Linux a write past a file-size limit then fails with an
// error (and a partial record is cut back) instead of killing the program.
void InstallStopRequests();

// From now on a request runs post, from any thread; one that came earlier
// runs it now. post hands the orderly end to the main thread. An empty post
// detaches it again; requests then wait.
void RouteStopRequests(std::function<void()> post);

// The user's session ends (logoff, shutdown): save runs in the main thread
// and must have put everything on disk when it returns, since the system
// ends the program soon after. On Linux the session's end arrives as
// SIGTERM, a stop request, and save is not called.
void OnSessionEnd(std::function<void()> save);
