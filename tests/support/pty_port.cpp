#include "pty_port.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "platform/main_sync.h"
#include "platform/win_serial.h"
#include "win32_on_linux/port_names.h"

using Clock = std::chrono::steady_clock;

TPtyPort::TPtyPort(int n) : n_(n) {
  OpenPair();
  std::string ports = Dir() + "ports";
  mkdir(ports.c_str(), 0755);
  AddLink(n);
  SetPortsDir(ports);
}

void TPtyPort::OpenPair() {
  if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
    throw std::runtime_error("openpty failed");
  }
  termios t;
  tcgetattr(slave_, &t);
  cfmakeraw(&t);
  tcsetattr(slave_, TCSANOW, &t);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

void TPtyPort::Relink(const std::string& target) {
  std::string link = Dir() + "ports/COM" + std::to_string(n_);
  std::string next = link + ".new";
  if (symlink(target.c_str(), next.c_str()) != 0 || rename(next.c_str(), link.c_str()) != 0) {
    throw std::runtime_error("relink failed");
  }
}

void TPtyPort::Unplug() {
  HangUp();
  close(slave_);
  slave_ = -1;
  // Not the old name: a later terminal of another program may get it.
  Relink(Dir() + "ports/unplugged");
}

void TPtyPort::Plug() {
  Unplug();
  OpenPair();
  Relink(ttyname(slave_));
}

bool TPtyPort::Held() const {
  if (flock(slave_, LOCK_EX | LOCK_NB) != 0) return true;
  flock(slave_, LOCK_UN);
  return false;
}

void TPtyPort::AddLink(int n, const std::string& target) {
  std::string link = Dir() + "ports/COM" + std::to_string(n);
  std::string to = target.empty() ? ttyname(slave_) : target;
  if (symlink(to.c_str(), link.c_str()) != 0) throw std::runtime_error("symlink failed");
}

TPtyPort::~TPtyPort() {
  HangUp();
  close(slave_);
}

// The master is non-blocking, so a write may take only part of the bytes
// while the terminal's buffers are busy; the rest follows once there is room.
void TPtyPort::Send(const TBytes& bytes) {
  size_t done = 0;
  Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
  while (done < bytes.size()) {
    ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if ((n < 0 && errno != EAGAIN && errno != EINTR) || Clock::now() >= deadline) {
      throw std::runtime_error("write to the master failed: " + std::to_string(errno));
    }
    pollfd p{master_, POLLOUT, 0};
    poll(&p, 1, 10);
  }
}

TBytes TPtyPort::Receive(size_t n, int ms) {
  TBytes got;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (got.size() < n && Clock::now() < deadline) {
    pollfd p{master_, POLLIN, 0};
    poll(&p, 1, 10);
    uint8_t buf[256];
    ssize_t r = read(master_, buf, sizeof buf);
    if (r > 0) got.insert(got.end(), buf, buf + r);
  }
  return got;
}

void TPtyPort::HangUp() {
  if (master_ >= 0) close(master_);
  master_ = -1;
}

TStandIns::TStandIns() {
  SetStandInPorts(dir_.Path() + "ttyS");
}

TStandIns::~TStandIns() {
  SetStandInPorts("");
}

void TStandIns::Add(int n, const TPtyPort& port) {
  const std::string standIn = dir_.Path() + "ttyS" + std::to_string(n - 1);
  unlink(standIn.c_str());
  if (symlink(ttyname(port.Slave()), standIn.c_str()) != 0)
    throw std::runtime_error("symlink failed");
}

bool WaitUntil(const std::function<bool()>& pred, int ms) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool ServeUntil(const std::function<bool()>& pred, int ms) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    RunPendingJobs();
    if (pred()) return true;
    if (Clock::now() >= deadline) return false;
    WaitForJobs(5);
  }
}

int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

int ThreadCount() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

double ProcessCpuMs() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}
