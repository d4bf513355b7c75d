/*
 * Waits for one socket to become ready and turns Winsock error codes into texts for the user.
 */
#include "platform/sockets.h"

#include <winsock2.h>

#include <string>

TSocketReady WaitSocket(int sock, bool wantWrite, int timeoutMs) {
  WSAPOLLFD p{};
  p.fd = static_cast<SOCKET>(sock);
  p.events = static_cast<SHORT>(POLLRDNORM | (wantWrite ? POLLWRNORM : 0));
  TSocketReady r;
  // A negative timeout waits without end. When the time runs out, revents stays 0 and so Read,
  // Write and Hangup all come out false.
  const int n = WSAPoll(&p, 1, timeoutMs);
  if (n == SOCKET_ERROR) {
    r.Hangup = true;
    return r;
  }
  r.Read = (p.revents & POLLRDNORM) != 0;
  r.Write = (p.revents & POLLWRNORM) != 0;
  // These three are reported without being asked for in events.
  r.Hangup = (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
  if (r.Hangup) {
    // Fetching SO_ERROR also resets it on the socket, so the cause has to be kept in Error now.
    int size = sizeof r.Error;
    getsockopt(p.fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&r.Error), &size);
  }
  return r;
}

namespace {

bool ConnectionError(int code) {
  return code == WSAECONNREFUSED || code == WSAECONNRESET || code == WSAEHOSTUNREACH ||
         code == WSAENETUNREACH || code == WSAETIMEDOUT || code == WSAECONNABORTED;
}

}  // namespace

std::string LastConnectionError() {
  const int code = WSAGetLastError();
  // Other codes, such as WSAEWOULDBLOCK, give "": they do not mean that the connection failed.
  return ConnectionError(code) ? SocketErrorText(code) : "";
}

void ClearLastSocketError() {
  WSASetLastError(0);
}

std::string SocketErrorText(int code) {
  switch (code) {
    case WSAECONNREFUSED:
      return "connection refused";
    case WSAETIMEDOUT:
      return "no answer from the host";
    case WSAEHOSTUNREACH:
      return "host unreachable";
    case WSAENETUNREACH:
      return "network unreachable";
    case WSAECONNRESET:
      return "connection reset";
    case WSAECONNABORTED:
      return "connection closed";
    default:
      return "network error " + std::to_string(code);
  }
}
