// A pseudo-terminal linked as ports/COMn in a fresh folder that the serial
// layer uses as its ports folder; the test plays the far end on the master.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "temp_dir.h"

using TBytes = std::vector<uint8_t>;

class TPtyPort {
 public:
  explicit TPtyPort(int n = 1);
  ~TPtyPort();
  TPtyPort(const TPtyPort&) = delete;
  TPtyPort& operator=(const TPtyPort&) = delete;

  const std::string& Dir() const { return dir_.Path(); }
  // The slave as the test keeps it open, to look at its settings.
  int Slave() const { return slave_; }
  // Links ports/COMn to target too (default: this terminal).
  void AddLink(int n, const std::string& target = "");
  void Send(const TBytes& bytes);
  // Reads from the master until n bytes arrived or ms passed.
  TBytes Receive(size_t n, int ms);
  // Closes the master: the port's side sees a hang-up.
  void HangUp();
  // Pulls the device: a hang-up, and ports/COMn leads nowhere.
  void Unplug();
  // A new device behind ports/COMn, as a re-plugged USB adapter is.
  void Plug();
  // Whether a serial port holds this terminal open now (its lock).
  bool Held() const;

 private:
  void OpenPair();
  // Points ports/COMn at target in one step.
  void Relink(const std::string& target);

  TempDir dir_;
  int n_;
  int master_ = -1;
  int slave_ = -1;
};

// While it lives, the system's ports that stand in for a missing
// ports/COMn (/dev/ttyS0..) are looked up in a folder of its own, where
// there are none until Add puts one there.
class TStandIns {
 public:
  TStandIns();
  ~TStandIns();
  TStandIns(const TStandIns&) = delete;
  TStandIns& operator=(const TStandIns&) = delete;
  // The terminal stands in for COMn, in place of any before.
  void Add(int n, const TPtyPort& port);

 private:
  TempDir dir_;
};

// Descriptors and threads the process holds now.
int OpenDescriptors();
int ThreadCount();
// Polls pred until it holds or ms pass.
bool WaitUntil(const std::function<bool()>& pred, int ms = 5000);
// Main thread: serves hand-overs until pred holds or ms pass.
bool ServeUntil(const std::function<bool()>& pred, int ms = 5000);
// CPU time of the process in milliseconds.
double ProcessCpuMs();
