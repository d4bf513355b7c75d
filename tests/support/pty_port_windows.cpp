// Under Wine: the pseudo-terminal is kept by pty_peer, a Linux program this
// side starts and talks to over a local TCP connection (see pty_peer.cpp).
// tests/wine/run sets where to find it and the ports folder.
#include <winsock2.h>
#include <ws2tcpip.h>
// After windows.h, which winsock2.h brings.
#include <tlhelp32.h>
#include <winternl.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "hex.h"
#include "pty_port.h"

namespace {

// Starting a program under Wine on a busy machine takes seconds.
constexpr int kConnectMs = 20000;
// A reply's time beyond what the request itself may take.
constexpr int kReplyMs = 10000;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) {
    throw std::runtime_error(std::string(name) +
                             " is not set: run the test through tests/wine/run");
  }
  return value;
}

// Wine's drive Z: is the Linux root.
std::string WinePath(std::string linuxPath) {
  for (char& c : linuxPath) {
    if (c == '/') c = '\\';
  }
  return std::string("Z:").append(linuxPath);
}

std::runtime_error SocketFailure(const std::string& what) {
  return std::runtime_error(what + " failed: " + std::to_string(WSAGetLastError()));
}

void StartWinsock() {
  static const int started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) throw std::runtime_error("WSAStartup failed: " + std::to_string(started));
}

class TSocket {
 public:
  explicit TSocket(SOCKET s) : s_(s) {
    if (s_ == INVALID_SOCKET) throw SocketFailure("socket");
  }
  ~TSocket() { closesocket(s_); }
  TSocket(const TSocket&) = delete;
  TSocket& operator=(const TSocket&) = delete;
  SOCKET Get() const { return s_; }

  // False when ms passed first.
  bool WaitReadable(int ms) const {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s_, &set);
    timeval tv{ms / 1000, ms % 1000 * 1000};
    int n = select(0, &set, nullptr, nullptr, &tv);
    if (n == SOCKET_ERROR) throw SocketFailure("select");
    return n > 0;
  }

 private:
  SOCKET s_;
};

// Lets s listen on 127.0.0.1 at a port of the system's choice; returns the port.
int Listen(const TSocket& s) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  if (bind(s.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(s.Get(), 1) != 0 ||
      getsockname(s.Get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw SocketFailure("listen");
  }
  return ntohs(addr.sin_port);
}

// Wine runs it as a Linux process, neither waitable nor given pipes: it
// reports back over the connection.
void StartPeer(int port, int n) {
  // Appended piece by piece: GCC 12 takes a sum that starts with a literal
  // for an overlapping copy in optimised builds.
  std::string command = "\"";
  command.append(WinePath(Env("VELM_PTY_PEER"))).append("\" ").append(std::to_string(port));
  command.append(" \"").append(Env("VELM_WINE_PORTS")).append("\" ").append(std::to_string(n));
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    throw std::runtime_error("cannot start " + command + ": " + std::to_string(GetLastError()));
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

}  // namespace

class TPtyPort::TLine {
 public:
  explicit TLine(int n) : socket_(Accept(n)) { Reply("the start", kConnectMs); }

  // The quit's reply tells the links are gone, so the next line may take COMn.
  ~TLine() {
    try {
      Call("quit");
    } catch (const std::exception&) {
      // The peer is gone already; closing the connection is all there is left.
    }
  }

  // Sends request and returns the result of its "ok" reply; ms is the time
  // the request itself may take.
  std::string Call(const std::string& request, int ms = 0) {
    std::string verb = request.substr(0, request.find(' '));
    std::string line = request + "\n";
    for (size_t done = 0; done < line.size();) {
      int n = send(socket_.Get(), line.data() + done, static_cast<int>(line.size() - done), 0);
      if (n == SOCKET_ERROR) throw SocketFailure("sending " + verb + " to pty_peer");
      done += static_cast<size_t>(n);
    }
    return Reply(verb, ms + kReplyMs);
  }

 private:
  static SOCKET Accept(int n) {
    StartWinsock();
    TSocket listener(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    StartPeer(Listen(listener), n);
    if (!listener.WaitReadable(kConnectMs)) {
      throw std::runtime_error("pty_peer did not connect within " + std::to_string(kConnectMs) +
                               " ms");
    }
    SOCKET s = accept(listener.Get(), nullptr, nullptr);
    if (s == INVALID_SOCKET) throw SocketFailure("accept");
    BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return s;
  }

  // what: the request's verb, for messages.
  std::string Reply(const std::string& what, int ms) {
    std::string line = ReadLine(what, ms);
    if (line == "ok") return "";
    if (line.rfind("ok ", 0) == 0) return line.substr(3);
    std::string message = line.rfind("error ", 0) == 0 ? line.substr(6) : line;
    throw std::runtime_error("pty_peer, " + what + ": " + message);
  }

  std::string ReadLine(const std::string& what, int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    size_t end;
    while ((end = buffer_.find('\n')) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !socket_.WaitReadable(static_cast<int>(left.count()))) {
        throw std::runtime_error("pty_peer did not answer " + what);
      }
      char buf[4096];
      int n = recv(socket_.Get(), buf, sizeof buf, 0);
      if (n == SOCKET_ERROR) throw SocketFailure("reading pty_peer's answer to " + what);
      if (n == 0) throw std::runtime_error("pty_peer ended before answering " + what);
      buffer_.append(buf, static_cast<size_t>(n));
    }
    std::string line = buffer_.substr(0, end);
    buffer_.erase(0, end + 1);
    return line;
  }

  TSocket socket_;
  std::string buffer_;
};

TPtyPort::TPtyPort(int n) : line_(std::make_unique<TLine>(n)) {}

TPtyPort::~TPtyPort() = default;

std::string TPtyPort::SlaveName() const {
  return line_->Call("name");
}
int TPtyPort::SlaveQueued() const {
  return std::stoi(line_->Call("queued"));
}
std::string TPtyPort::SlaveSettings() const {
  return line_->Call("settings");
}

void TPtyPort::AddLink(int n, const std::string& target) {
  line_->Call("link " + std::to_string(n) + (target.empty() ? "" : " " + target));
}
void TPtyPort::RemoveLink(int n) {
  line_->Call("unlink " + std::to_string(n));
}

void TPtyPort::Send(const TBytes& bytes) {
  line_->Call("send " + ToHex(bytes));
}

TBytes TPtyPort::Receive(size_t n, int ms) {
  return FromHex(line_->Call("recv " + std::to_string(n) + " " + std::to_string(ms), ms));
}

void TPtyPort::HangUp() {
  line_->Call("hangup");
}
void TPtyPort::Unplug() {
  line_->Call("unplug");
}
void TPtyPort::Plug() {
  line_->Call("plug");
}

// GetProcessHandleCount says 0 under Wine; the system's handle table is right
// on both.
int OpenDescriptors() {
  constexpr auto kExtendedHandleInformation = static_cast<SYSTEM_INFORMATION_CLASS>(64);
  constexpr NTSTATUS kLengthMismatch = static_cast<NTSTATUS>(0xC0000004);
  struct TEntry {
    void* object;
    ULONG_PTR pid;
    ULONG_PTR handle;
    ULONG access;
    USHORT backTrace;
    USHORT type;
    ULONG attributes;
    ULONG reserved;
  };
  struct TTable {
    ULONG_PTR count;
    ULONG_PTR reserved;
    TEntry entries[1];
  };
  std::vector<char> buf(1 << 16);
  NTSTATUS status;
  while ((status = NtQuerySystemInformation(kExtendedHandleInformation, buf.data(),
                                            static_cast<ULONG>(buf.size()), nullptr)) ==
         kLengthMismatch) {
    buf.resize(buf.size() * 2);
  }
  if (status != 0) return -1;
  const auto* table = reinterpret_cast<const TTable*>(buf.data());
  int n = 0;
  for (ULONG_PTR i = 0; i < table->count; ++i) {
    if (table->entries[i].pid == GetCurrentProcessId()) ++n;
  }
  return n;
}

int ThreadCount() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  int n = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++n;
  }
  CloseHandle(snapshot);
  return n;
}

double ProcessCpuMs() {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  auto ticks = [](const FILETIME& t) {
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return static_cast<double>(ticks(kernel) + ticks(user)) / 1e4;  // 100 ns ticks
}

TStandIns::TStandIns() = default;
TStandIns::~TStandIns() = default;
