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

 private:
  TempDir dir_;
  int master_ = -1;
  int slave_ = -1;
};

// Polls pred until it holds or ms pass.
bool WaitUntil(const std::function<bool()>& pred, int ms = 5000);
// Main thread: serves hand-overs until pred holds or ms pass.
bool ServeUntil(const std::function<bool()>& pred, int ms = 5000);
// CPU time of the process in milliseconds.
double ProcessCpuMs();
