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

// The calling thread's last socket error, as far as it tells why a
// connection failed (refused, reset, unreachable, no answer): its words, or
// "" for anything else. A library may swallow such an error and leave only
// this trace of it.
std::string LastConnectionError();
void ClearLastSocketError();
