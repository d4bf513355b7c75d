/*
 * Waits on a single socket with poll and turns errno values into words. The connection-error
 * functions work on the calling thread's errno, so they must run before another call changes it.
 */
#include "platform/sockets.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

TSocketReady WaitSocket(int sock, bool wantWrite, int timeoutMs) {
  // Reading is watched even when writing is wanted, so incoming data also ends the wait.
  pollfd p{sock, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0};
  TSocketReady r;
  const int n = ::poll(&p, 1, timeoutMs);
  if (n < 0) {
    r.Hangup = errno != EINTR;
    return r;
  }
  r.Read = (p.revents & POLLIN) != 0;
  r.Write = (p.revents & POLLOUT) != 0;
  // poll reports these three conditions without being asked for them.
  r.Hangup = (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
  if (r.Hangup) {
    // Reading SO_ERROR also clears it, so a pending error has to be taken from this result.
    socklen_t size = sizeof r.Error;
    ::getsockopt(sock, SOL_SOCKET, SO_ERROR, &r.Error, &size);
  }
  return r;
}

namespace {

bool ConnectionError(int code) {
  return code == ECONNREFUSED || code == ECONNRESET || code == EHOSTUNREACH ||
         code == ENETUNREACH || code == ETIMEDOUT;
}

}  // namespace

std::string LastConnectionError() {
  return ConnectionError(errno) ? SocketErrorText(errno) : "";
}

// Successful calls leave errno as it is, so without this an old error could be taken for a new
// one.
void ClearLastSocketError() {
  errno = 0;
}

std::string SocketErrorText(int code) {
  switch (code) {
    case ECONNREFUSED:
      return "connection refused";
    case ETIMEDOUT:
      return "no answer from the host";
    case EHOSTUNREACH:
      return "host unreachable";
    case ENETUNREACH:
      return "network unreachable";
    case ECONNRESET:
      return "connection reset";
    case EPIPE:
      return "connection closed";
    default:
      return std::strerror(code);
  }
}
