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
// and, for the central station's page, a [web] section:
//   [web]
//   listen=127.0.0.1:8080
//   cert_file=, key_file=       (both: HTTPS)
//   user=NAME:pbkdf2-sha256$...  (one line per user)
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "net/settings.h"

struct TWebUser {
  std::string Name;
  // As velm-collect --hash-password prints it.
  std::string Hash;
};

struct TWebConfig {
  // A [web] section was given: the page is served.
  bool Enabled = false;
  std::string Host = "127.0.0.1";
  int Port = 8080;
  std::string CertFile;
  std::string KeyFile;
  std::vector<TWebUser> Users;
};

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
  TWebConfig Web;
};

// False, and why, when the file is missing or damaged, has no [collect]
// section, names a setting that does not exist or gives a bad value.
bool LoadCollectConfig(const std::string& path, TCollectConfig& config, std::string& why);
