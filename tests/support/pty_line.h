// A raw pseudo-terminal pair whose slave is linked as <ports>/COMn: the far
// end of a serial line, played on the master (Linux).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

using TBytes = std::vector<uint8_t>;

class TPtyLine {
 public:
  TPtyLine(std::string portsDir, int n);
  // Hangs up and removes the links that still lead where this line set them.
  ~TPtyLine();
  TPtyLine(const TPtyLine&) = delete;
  TPtyLine& operator=(const TPtyLine&) = delete;

  int Slave() const { return slave_; }
  std::string SlaveName() const;
  // Points ports/COMm at target (default: the slave) in one step, replacing
  // what was there.
  void Link(int m, const std::string& target = "");
  // Removes ports/COMm, wherever it leads.
  void Unlink(int m);
  void Send(const TBytes& bytes);
  // Reads from the master until n bytes arrived or ms passed; may return
  // more when they came together.
  TBytes Receive(size_t n, int ms);
  // Closes the master: the port's side sees a hang-up.
  void HangUp();
  // Pulls the device: a hang-up, and ports/COMn leads nowhere.
  void Unplug();
  // A new device behind ports/COMn, as a re-plugged USB adapter is.
  void Plug();
  // Bytes waiting unread at the slave's input.
  int Queued() const;
  // The slave's speed and frame, as "2400 8N1"; " rtscts" follows with
  // hardware flow control.
  std::string Settings() const;

 private:
  void OpenPair();

  std::string portsDir_;
  int n_;
  int master_ = -1;
  int slave_ = -1;
  std::map<int, std::string> links_;  // m -> the target COMm was given
};
