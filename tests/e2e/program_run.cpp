#include "program_run.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TProgram::TProgram(const std::string& dir) {
  const std::string exe = dir + "velm";
  std::filesystem::copy_file(VELM_EXE, exe, std::filesystem::copy_options::overwrite_existing);
  char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
  if (posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
}

TProgram::~TProgram() {
  if (Running()) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool TProgram::Running() {
  if (pid_ <= 0 || exitStatus_ >= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
  exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return false;
}

void TProgram::Signal(int sig) {
  if (Running()) kill(pid_, sig);
}

std::string TProgram::Status(const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return line.substr(field.size() + 1);
  }
  return "";
}

bool TProgram::Catches(int sig) {
  const std::string mask = Status("SigCgt");
  if (mask.empty()) return false;
  return (std::stoull(mask, nullptr, 16) >> (sig - 1)) & 1;
}

long TProgram::PeakRssKb() {
  const std::string hwm = Status("VmHWM");
  return hwm.empty() ? -1 : std::stol(hwm);
}

int TProgram::WaitExit(std::chrono::milliseconds bound) {
  WaitFor([this] { return !Running(); }, bound);
  return exitStatus_;
}
