// The collector's settings: the [collect] section of an ini file that the
// administrator writes.
//   [collect]
//   broker=mqtts://broker.example.org:8883
//   username=central
//   password=...
//   ca_file=/etc/velm/ca.pem
//   client_id=velm-collect
//   folder=/var/lib/velm-collect
//   give_up_days=7
#pragma once

#include <chrono>
#include <string>

#include "net/settings.h"

struct TCollectConfig {
  TBrokerLogin Login;
  // The broker keeps the session of this id, and what arrives meanwhile.
  std::string ClientId = "velm-collect";
  // Where the stations' folders are, ending in '/'.
  std::string Folder;
  // A gap in a station's readings that nothing fills for that long is given
  // up and its readings reported missing; zero: never. A week spans a
  // station left off over a holiday, yet a station that can never answer
  // (not allowed to read its resend topic) has its readings in the logs
  // within a week, and its waiting readings stay that few.
  std::chrono::milliseconds GiveUp = std::chrono::hours(24 * 7);
};

// False, and why, when the file is missing or damaged, has no [collect]
// section, names a setting that does not exist or gives a bad value.
bool LoadCollectConfig(const std::string& path, TCollectConfig& config, std::string& why);
