/*
 * Implements the test port on Linux by forwarding to a pseudo-terminal line in a temporary folder,
 * which the constructor hands to the serial layer. TStandIns redirects the system ports to a
 * folder of its own in the same way, and the functions at the end read the process's descriptors,
 * threads and CPU time.
 */
#include "pty_port.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/win_serial.h"
#include "pty_line.h"
#include "win32_on_linux/port_names.h"

class TPtyPort::TLine : public TPtyLine {
  using TPtyLine::TPtyLine;
};

TPtyPort::TPtyPort(int n) {
  std::string ports = Dir() + "ports";
  mkdir(ports.c_str(), 0755);
  line_ = std::make_unique<TLine>(ports, n);
  SetPortsDir(ports);
}

TPtyPort::~TPtyPort() = default;

int TPtyPort::Slave() const {
  return line_->Slave();
}
bool TPtyPort::Held() const {
  // An flock lock belongs to one open of the device, so the port's lock conflicts with this
  // descriptor even inside the same process; a successful try is undone at once.
  if (flock(Slave(), LOCK_EX | LOCK_NB) != 0) return true;
  flock(Slave(), LOCK_UN);
  return false;
}

std::string TPtyPort::SlaveName() const {
  return line_->SlaveName();
}
int TPtyPort::SlaveQueued() const {
  return line_->Queued();
}
std::string TPtyPort::SlaveSettings() const {
  return line_->Settings();
}
void TPtyPort::AddLink(int n, const std::string& target) {
  line_->Link(n, target);
}
void TPtyPort::RemoveLink(int n) {
  line_->Unlink(n);
}
void TPtyPort::Send(const TBytes& bytes) {
  line_->Send(bytes);
}
TBytes TPtyPort::Receive(size_t n, int ms) {
  return line_->Receive(n, ms);
}
void TPtyPort::HangUp() {
  line_->HangUp();
}
void TPtyPort::Unplug() {
  line_->Unplug();
}
void TPtyPort::Plug() {
  line_->Plug();
}

TStandIns::TStandIns() {
  SetStandInPorts(dir_.Path() + "ttyS");
}

TStandIns::~TStandIns() {
  SetStandInPorts("");
}

void TStandIns::Add(int n, const TPtyPort& port) {
  // COM1 is ttyS0, hence n - 1.
  const std::string standIn = dir_.Path() + "ttyS" + std::to_string(n - 1);
  unlink(standIn.c_str());
  if (symlink(port.SlaveName().c_str(), standIn.c_str()) != 0)
    throw std::runtime_error("symlink failed");
}

int OpenDescriptors() {
  int n = 0;
  // The iterator's own descriptor is counted too, so compare two counts with each other.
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
