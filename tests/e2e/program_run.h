// The built program started in a folder of its own, watched from outside
// and ended by signals, as a desktop session or a user at a terminal would.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "store/store.h"

// Polls a condition until it holds or the bound passes.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound);

class TProgram {
 public:
  // Copies the program into dir (it keeps its files beside itself) and
  // starts it there.
  explicit TProgram(const std::string& dir);
  // Starts the program file exe where it is, with the variables of env
  // ("NAME=value") added to the environment, the arguments args, in the
  // folder cwd ("": here).
  TProgram(const std::string& exe, const std::vector<std::string>& env,
           const std::vector<std::string>& args = {}, const std::string& cwd = "");
  // Kills a program still running.
  ~TProgram();
  TProgram(const TProgram&) = delete;
  TProgram& operator=(const TProgram&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  bool Running();
  void Signal(int sig);
  // True once the program catches sig (its handler is installed).
  bool Catches(int sig);
  // Peak resident memory so far in kB; -1 once it has ended.
  long PeakRssKb();
  // Waits for the end: the exit code, or 128 + the signal that ended it;
  // -1 when it did not end within the bound.
  int WaitExit(std::chrono::milliseconds bound);

 private:
  std::string Status(const std::string& field);

  pid_t pid_ = -1;
  int exitStatus_ = -1;
};

// The simulated counter on FOLDER/ports/COM1, a reading every 700 ms, while
// it lives.
class TSim {
 public:
  explicit TSim(const std::string& dir);
  ~TSim();
  TSim(const TSim&) = delete;
  TSim& operator=(const TSim&) = delete;
  bool Running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// A command on the PATH.
bool HaveCommand(const std::string& name);

void WriteCfgFile(const std::string& path, const TCfgRec& cfg);

// Runs the shell script in dir, from dir, on a fresh X server with a screen
// of 1024 x 600 and no window manager; its output goes to dir/xvfb.log. The
// status of std::system.
int RunOnXServer(const std::string& dir, const std::string& script);

// Pixels of an X window dump of a depth-24 screen.
struct TScreenShot {
  int Width = 0;
  int Height = 0;
  std::vector<uint32_t> Pixels;  // 0x00RRGGBB

  uint32_t At(int x, int y) const { return Pixels[size_t(y) * size_t(Width) + size_t(x)]; }
};

// Reads a dump of xwd; false when it is missing or of another kind.
bool ReadXwd(const std::string& path, TScreenShot& shot);
