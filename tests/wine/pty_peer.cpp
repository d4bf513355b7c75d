// The far end of a serial line for a Windows test program under Wine, which
// cannot drive a pseudo-terminal itself. The program starts
//   pty_peer PORT PORTS_DIR N
// which connects back to 127.0.0.1:PORT, opens a raw pseudo-terminal linked
// as PORTS_DIR/COMn and answers one request per line until the connection
// closes (the program ended or died) or a quit. Then it hangs up and removes
// the links that still lead where it set them.
//
// Wine opens a port whose device is missing as a stand-in on which every call
// fails (ERROR_INVALID_FUNCTION), where Windows fails the open of a pulled
// adapter. So here ports/unplugged, where an unplugged COMn leads, is a
// socket's node: Wine cannot open that (ERROR_NO_SUCH_DEVICE).
//
// Each reply is one line: "ok", a space and the result when there is one, or
// "error" and a message. Bytes travel as hex digits.
//   (on connecting)  -> ok              the line is ready
//   send HEX         -> ok              all of the bytes written to the master
//   recv N MS        -> ok HEX          up to N bytes read within MS
//   hangup           -> ok              the master closed
//   unplug           -> ok              a hang-up; COMn leads to ports/unplugged
//   plug             -> ok              a new pseudo-terminal behind COMn
//   link M [TARGET]  -> ok              COMm leads to TARGET (default: the slave)
//   unlink M         -> ok              COMm is gone
//   name             -> ok TTY          the slave's device name
//   queued           -> ok N            bytes unread at the slave's input
//   settings         -> ok SETTINGS     the slave's speed and frame ("2400 8N1")
//   quit             -> ok              the links are gone; the program ends
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "hex.h"
#include "pty_line.h"

namespace {

int Connect(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s < 0 || connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error(std::string("cannot connect: ") + std::strerror(errno));
  }
  // Replies are small and awaited one by one.
  int on = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return s;
}

// Left in place for the next lines; an existing node is as good.
void MakeUnpluggedNode(const std::string& portsDir) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = portsDir + "/unplugged";
  if (path.size() >= sizeof addr.sun_path) throw std::runtime_error("ports folder path too long");
  path.copy(addr.sun_path, path.size());
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool made = s >= 0 && (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ||
                         errno == EADDRINUSE);
  int error = errno;
  if (s >= 0) close(s);
  if (!made) throw std::runtime_error("cannot make " + path + ": " + std::strerror(error));
}

class TConnection {
 public:
  explicit TConnection(int port) : fd_(Connect(port)) {}
  ~TConnection() { close(fd_); }

  // False when the connection closed.
  bool ReadLine(std::string& line) {
    size_t end;
    while ((end = buffer_.find('\n')) == std::string::npos) {
      char buf[4096];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buffer_.append(buf, static_cast<size_t>(n));
    }
    line = buffer_.substr(0, end);
    buffer_.erase(0, end + 1);
    return true;
  }

  void Write(std::string line) {
    line += '\n';
    for (size_t done = 0; done < line.size();) {
      ssize_t n = send(fd_, line.data() + done, line.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error("connection lost");
      done += static_cast<size_t>(n);
    }
  }

 private:
  int fd_;
  std::string buffer_;
};

// The result of one request; a failure throws.
std::string Serve(TPtyLine& line, const std::string& request) {
  std::istringstream in(request);
  std::string verb;
  in >> verb;
  if (verb == "send") {
    std::string hex;
    in >> hex;
    line.Send(FromHex(hex));
  } else if (verb == "recv") {
    size_t n = 0;
    int ms = 0;
    if (!(in >> n >> ms)) throw std::invalid_argument("recv needs N and MS");
    return ToHex(line.Receive(n, ms));
  } else if (verb == "hangup") {
    line.HangUp();
  } else if (verb == "unplug") {
    line.Unplug();
  } else if (verb == "plug") {
    line.Plug();
  } else if (verb == "link") {
    int m = 0;
    if (!(in >> m)) throw std::invalid_argument("link needs M");
    std::string target;
    std::getline(in >> std::ws, target);
    line.Link(m, target);
  } else if (verb == "unlink") {
    int m = 0;
    if (!(in >> m)) throw std::invalid_argument("unlink needs M");
    line.Unlink(m);
  } else if (verb == "name") {
    return line.SlaveName();
  } else if (verb == "queued") {
    return std::to_string(line.Queued());
  } else if (verb == "settings") {
    return line.Settings();
  } else {
    throw std::invalid_argument("unknown request: " + verb);
  }
  return "";
}

std::string Ok(const std::string& result) {
  return result.empty() ? "ok" : "ok " + result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: pty_peer PORT PORTS_DIR N\n";
    return 2;
  }
  try {
    TConnection connection(std::stoi(argv[1]));
    std::unique_ptr<TPtyLine> line;
    try {
      MakeUnpluggedNode(argv[2]);
      line = std::make_unique<TPtyLine>(argv[2], std::stoi(argv[3]));
    } catch (const std::exception& e) {
      connection.Write(std::string("error ") + e.what());
      return 1;
    }
    connection.Write("ok");
    for (std::string request; connection.ReadLine(request);) {
      if (request == "quit") {
        line.reset();
        connection.Write("ok");
        break;
      }
      std::string reply;
      try {
        reply = Ok(Serve(*line, request));
      } catch (const std::exception& e) {
        reply = std::string("error ") + e.what();
      }
      connection.Write(reply);
    }
  } catch (const std::exception& e) {
    std::cerr << "pty_peer: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
