// The collector's settings: the [collect] section of an ini file that the
// administrator writes.
//   [collect]
//   broker=mqtts://broker.example.org:8883
//   username=central
//   password=...
//   ca_file=/etc/velm/ca.pem
//   client_id=velm-collect
//   folder=/var/lib/velm-collect
#pragma once

#include <string>

#include "net/settings.h"

struct TCollectConfig {
  TBrokerLogin Login;
  // The broker keeps the session of this id, and what arrives meanwhile.
  std::string ClientId = "velm-collect";
  // Where the stations' folders are, ending in '/'.
  std::string Folder;
};

// False, and why, when the file is missing or damaged, has no [collect]
// section, names a setting that does not exist or gives a bad value.
bool LoadCollectConfig(const std::string& path, TCollectConfig& config, std::string& why);
