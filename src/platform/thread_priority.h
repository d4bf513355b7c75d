// The priority of the port's event thread.
#pragma once

// Raises the calling thread to the highest priority below time-critical,
// where the process may raise it; otherwise it keeps the normal level.
void RaiseThreadPriority();
