// A serial line whose far end the test plays: COMn of the program under test
// leads to a pseudo-terminal. On Linux the pseudo-terminal is linked as
// ports/COMn in a fresh folder that the serial layer uses as its ports folder.
// Under Wine a Linux program (pty_peer) keeps the pseudo-terminal, linked in
// the folder that Wine's COM1..COM4 lead into, and serves this class over a
// local TCP connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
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

  // The test's own folder.
  const std::string& Dir() const { return dir_.Path(); }
#ifndef _WIN32
  // The slave as the test keeps it open, to look at its settings.
  int Slave() const;
  // Whether a serial port holds this terminal open now (its lock).
  bool Held() const;
#endif
  // The slave's device name, a Linux path.
  std::string SlaveName() const;
  // Bytes waiting unread at the port's input.
  int SlaveQueued() const;
  // The line's speed and frame as the port's side set them: "2400 8N1",
  // " rtscts" after it with hardware flow control.
  std::string SlaveSettings() const;
  // Links ports/COMn to target too (default: this terminal).
  void AddLink(int n, const std::string& target = "");
  // Removes ports/COMn, wherever it leads.
  void RemoveLink(int n);
  void Send(const TBytes& bytes);
  // Reads from the master until n bytes arrived or ms passed.
  TBytes Receive(size_t n, int ms);
  // Closes the master: the port's side sees a hang-up.
  void HangUp();
  // Pulls the device: a hang-up, and ports/COMn leads nowhere.
  void Unplug();
  // A new device behind ports/COMn, as a re-plugged USB adapter is.
  void Plug();

 private:
  // The pseudo-terminal itself, or the connection to the program that keeps it.
  class TLine;

  TempDir dir_;
  std::unique_ptr<TLine> line_;
};

// While it lives, the system's ports that stand in for a missing
// ports/COMn (/dev/ttyS0..) are looked up in a folder of its own, where
// there are none until Add puts one there. Windows names its ports itself:
// nothing stands in for one there.
class TStandIns {
 public:
  TStandIns();
  ~TStandIns();
  TStandIns(const TStandIns&) = delete;
  TStandIns& operator=(const TStandIns&) = delete;
#ifndef _WIN32
  // The terminal stands in for COMn, in place of any before.
  void Add(int n, const TPtyPort& port);
#endif

 private:
  TempDir dir_;
};

// Descriptors (handles) and threads the process holds now.
int OpenDescriptors();
int ThreadCount();
// Polls pred until it holds or ms pass.
bool WaitUntil(const std::function<bool()>& pred, int ms = 5000);
// Main thread: serves hand-overs until pred holds or ms pass.
bool ServeUntil(const std::function<bool()>& pred, int ms = 5000);
// CPU time of the process in milliseconds.
double ProcessCpuMs();
