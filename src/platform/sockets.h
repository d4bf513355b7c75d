// Waiting on a network socket, and the system's socket errors in words.
#pragma once

#include <string>

struct TSocketReady {
  bool Read = false;
  bool Write = false;
  // The connection has an error or has been closed (or the wait failed).
  bool Hangup = false;
  int Error = 0;  // the socket's pending error, when it has one
};
// Waits up to timeoutMs for sock to become readable, or writable when
// wantWrite; a signal ends the wait early with nothing ready.
TSocketReady WaitSocket(int sock, bool wantWrite, int timeoutMs);

// The words for a socket error number as the system reports it (errno on
// Linux, WSAGetLastError on Windows): "connection refused", "host
// unreachable", ...
std::string SocketErrorText(int code);
