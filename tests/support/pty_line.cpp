/*
 * Plays a serial device on Linux through a raw pseudo-terminal pair and points a COM symlink at
 * the slave. Bytes go in and out at the master, while the slave stays open here so that its queue
 * and settings can be queried and the pair outlives a port that closes. A descriptor of -1 is a
 * closed one, and links_ remembers the targets set, so the destructor can tell its own links from
 * later ones.
 */
#include "pty_line.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

using Clock = std::chrono::steady_clock;

namespace {

std::runtime_error Failure(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

std::string LinkTarget(const std::string& link) {
  char buf[4096];
  // readlink adds no terminating zero, so the length comes from n. A missing name or one that is
  // no link gives an empty string, which matches no recorded target.
  ssize_t n = readlink(link.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

}  // namespace

TPtyLine::TPtyLine(std::string portsDir, int n) : portsDir_(std::move(portsDir)), n_(n) {
  OpenPair();
  Link(n);
}

TPtyLine::~TPtyLine() {
  HangUp();
  if (slave_ >= 0) close(slave_);
  for (const auto& [m, target] : links_) {
    std::string link = portsDir_ + "/COM" + std::to_string(m);
    if (LinkTarget(link) == target) unlink(link.c_str());
  }
}

void TPtyLine::OpenPair() {
  if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) throw Failure("openpty");
  termios t;
  tcgetattr(slave_, &t);
  // Raw mode switches off echo and newline translation; otherwise binary bytes would come back or
  // change on the way.
  cfmakeraw(&t);
  tcsetattr(slave_, TCSANOW, &t);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

std::string TPtyLine::SlaveName() const {
  const char* name = ttyname(slave_);
  if (!name) throw Failure("ttyname");
  return name;
}

// A stale link of an earlier run in the same folder gives way, too.
void TPtyLine::Link(int m, const std::string& target) {
  std::string link = portsDir_ + "/COM" + std::to_string(m);
  std::string to = target.empty() ? SlaveName() : target;
  // symlink cannot replace an existing name, so the link is made beside the old one and renamed
  // over it; a reader finds the old target or the new, never a gap.
  std::string next = link + ".new";
  unlink(next.c_str());
  if (symlink(to.c_str(), next.c_str()) != 0 || rename(next.c_str(), link.c_str()) != 0) {
    throw Failure("linking " + link + " to " + to);
  }
  links_[m] = to;
}

void TPtyLine::Unlink(int m) {
  std::string link = portsDir_ + "/COM" + std::to_string(m);
  if (unlink(link.c_str()) != 0 && errno != ENOENT) throw Failure("removing " + link);
  links_.erase(m);
}

void TPtyLine::Unplug() {
  HangUp();
  close(slave_);
  slave_ = -1;
  // Not the old name: a later terminal of another program may get it.
  Link(n_, portsDir_ + "/unplugged");
}

void TPtyLine::Plug() {
  Unplug();
  // The new pair may get another device name, so COMn is linked afresh; links made under other
  // numbers keep their old target.
  OpenPair();
  Link(n_);
}

// The master is non-blocking, so a write may take only part of the bytes
// while the terminal's buffers are busy; the rest follows once there is room.
void TPtyLine::Send(const TBytes& bytes) {
  size_t done = 0;
  Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
  while (done < bytes.size()) {
    ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if ((n < 0 && errno != EAGAIN && errno != EINTR) || Clock::now() >= deadline) {
      throw Failure("write to the master");
    }
    pollfd p{master_, POLLOUT, 0};
    poll(&p, 1, 10);
  }
}

TBytes TPtyLine::Receive(size_t n, int ms) {
  TBytes got;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (got.size() < n && Clock::now() < deadline) {
    pollfd p{master_, POLLIN, 0};
    poll(&p, 1, 10);
    uint8_t buf[256];
    // The result of poll does not matter: a non-blocking read with nothing there fails at once,
    // and the loop tries again until the deadline.
    ssize_t r = read(master_, buf, sizeof buf);
    if (r > 0) got.insert(got.end(), buf, buf + r);
  }
  return got;
}

void TPtyLine::HangUp() {
  if (master_ >= 0) close(master_);
  master_ = -1;
}

int TPtyLine::Queued() const {
  int n = 0;
  if (ioctl(slave_, FIONREAD, &n) != 0) throw Failure("FIONREAD on the slave");
  return n;
}

std::string TPtyLine::Settings() const {
  termios t;
  if (tcgetattr(slave_, &t) != 0) throw Failure("tcgetattr on the slave");
  static const std::map<speed_t, int> kBauds = {{B1200, 1200}, {B2400, 2400},   {B4800, 4800},
                                                {B9600, 9600}, {B19200, 19200}, {B115200, 115200}};
  auto baud = kBauds.find(cfgetispeed(&t));
  const int bits[] = {5, 6, 7, 8};
  std::string s = baud == kBauds.end() ? "?" : std::to_string(baud->second);
  // On Linux the size codes are successive multiples of CS6: CS8 is 060 octal and CS6 is 020, so
  // the index is 3 and gives 8.
  s.append(" ").append(std::to_string(bits[(t.c_cflag & CSIZE) / CS6]));
  s += !(t.c_cflag & PARENB) ? 'N' : (t.c_cflag & PARODD) ? 'O' : 'E';
  s += t.c_cflag & CSTOPB ? '2' : '1';
  if (t.c_cflag & CRTSCTS) s += " rtscts";
  return s;
}
