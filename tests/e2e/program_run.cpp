/*
 * Starts the program and its helpers as child processes, watches them by polling, and handles
 * files they share with a test. A TProgram is spawned by its constructor; Running then reaps it
 * without blocking and keeps its exit status, and Signal, WaitExit and the destructor go through
 * Running so that a reaped pid is not used again. RunOnXServer runs a whole shell script instead,
 * and ReadXwd decodes a screen dump such a script can leave.
 */
#include "program_run.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "process.h"
#include "temp_dir.h"

extern char** environ;

// done is tested before the clock, so it runs at least once even with a bound of 0.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

namespace {

// dir must end in a slash. Overwriting lets a second TProgram start in the same folder once the
// first has ended.
std::string CopiedInto(const std::string& dir) {
  const std::string exe = dir + "velm";
  std::filesystem::copy_file(VELM_EXE, exe, std::filesystem::copy_options::overwrite_existing);
  return exe;
}

}  // namespace

TProgram::TProgram(const std::string& dir) : TProgram(CopiedInto(dir), {}) {}

TProgram::TProgram(const std::string& exe, const std::vector<std::string>& env,
                   const std::vector<std::string>& args, const std::string& cwd) {
  // The variables of env come first because getenv takes the first of two entries with one name.
  std::vector<std::string> vars(env);
  for (char** v = environ; *v != nullptr; ++v) vars.emplace_back(*v);
  std::vector<char*> envp;
  // Pointers are taken only when vars is full, as its growth would move the strings.
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<std::string> words{exe};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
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
  // Exit 0 gives 0 and SIGKILL gives 128 + 9 = 137: never negative, so a value of 0 or more also
  // marks a reaped child.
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
  // Signal n is bit n - 1 of the hexadecimal mask: SIGTERM, 15, is 0x4000.
  return (std::stoull(mask, nullptr, 16) >> (sig - 1)) & 1;
}

long TProgram::PeakRssKb() {
  const std::string hwm = Status("VmHWM");
  return hwm.empty() ? -1 : std::stol(hwm);
}

int TProgram::WaitExit(std::chrono::milliseconds bound) {
  // A timeout needs no check here: exitStatus_ is then still -1.
  WaitFor([this] { return !Running(); }, bound);
  return exitStatus_;
}

TSim::TSim(const std::string& dir) {
  pid_ = Spawn({VELM_SIM_EXE, "--dir", dir, "--interval-ms", "700"});
}

TSim::~TSim() {
  // kill with pid -1 would signal every process the user may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

bool HaveCommand(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

void WriteCfgFile(const std::string& path, const TCfgRec& cfg) {
  WriteBytes(path, std::string(reinterpret_cast<const char*>(&cfg), sizeof cfg));
}

int RunOnXServer(const std::string& dir, const std::string& script) {
  WriteBytes(dir + "run.sh", script);
  const std::string cmd = "cd '" + dir +
                          "' && timeout 120 xvfb-run -a -s '-screen 0 1024x600x24' sh run.sh"
                          " > xvfb.log 2>&1";
  // A script stopped after 120 s gives 124 * 256 = 31744, since system returns a wait status.
  return std::system(cmd.c_str());
}

namespace {

uint32_t BigEndian32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

}  // namespace

// Pixels are stored least significant byte first.
bool ReadXwd(const std::string& path, TScreenShot& shot) {
  const std::string b = ReadBytes(path);
  if (b.size() < 100) return false;
  const uint32_t headerSize = BigEndian32(b, 0);
  const uint32_t bytesPerPixel = BigEndian32(b, 44) / 8;
  const uint32_t bytesPerLine = BigEndian32(b, 48);
  const uint32_t colors = BigEndian32(b, 76);
  shot.Width = static_cast<int>(BigEndian32(b, 16));
  shot.Height = static_cast<int>(BigEndian32(b, 20));
  // The pixels follow the header and a colour table of 12 bytes an entry: 256 colours take 3072
  // bytes.
  const size_t data = headerSize + 12 * size_t{colors};
  if (BigEndian32(b, 28) != 0 || (bytesPerPixel != 3 && bytesPerPixel != 4) ||
      b.size() < data + bytesPerLine * size_t(shot.Height)) {
    return false;
  }
  for (int y = 0; y < shot.Height; ++y) {
    for (int x = 0; x < shot.Width; ++x) {
      const size_t at = data + y * size_t{bytesPerLine} + bytesPerPixel * size_t(x);
      uint32_t v = 0;
      // A fourth byte is left out; the bytes 00 00 FF give 0xFF0000. Pixels are appended, so shot
      // must come without any.
      for (uint32_t i = 0; i < 3; ++i)
        v |= uint32_t(static_cast<unsigned char>(b[at + i])) << 8 * i;
      shot.Pixels.push_back(v);
    }
  }
  return true;
}
