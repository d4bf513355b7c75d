// The settings of publishing, in velm-network.ini beside velm.cfg, and the
// broker address and login they share with the collector's settings.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/ini.h"
#include "net/payload.h"
#include "store/store.h"

struct TBrokerAddress {
  bool Tls = false;
  std::string Host;
  int Port = 0;
};
// mqtt://host[:port] or mqtts://host[:port], an IPv6 address in brackets;
// the ports default to 1883 and 8883. Nothing, and why in why, otherwise.
std::optional<TBrokerAddress> ParseBrokerAddress(std::string_view text, std::string& why);
// host:port as a user reads it.
std::string HostPort(const TBrokerAddress& a);

// What a connection to the broker needs.
struct TBrokerLogin {
  TBrokerAddress Address;
  std::string Username;
  std::string Password;
  std::string CaFile;  // empty: the system's trusted certificates
  std::string CertFile;
  std::string KeyFile;
};
// broker, username, password, ca_file, cert_file and key_file of a
// section; false and why in why when they do not make a login.
bool ReadLogin(const TIniSection& section, TBrokerLogin& login, std::string& why);

struct TPublishSettings {
  bool Enabled = false;
  std::string Broker;
  std::string Station;  // empty: the computer's name
  std::string Username;
  std::string Password;
  std::string CaFile;
  std::string CertFile;
  std::string KeyFile;
  bool Discovery = true;
  std::string DiscoveryPrefix = kDefaultDiscoveryPrefix;
};

struct TPublishConfig {
  bool Exists = false;
  // What the file says, as far as it could be read.
  TPublishSettings Settings;
  // Why the program does not publish; empty when it does.
  std::string Problem;
};

// A missing file, a damaged one or a bad value: not publishing, and why.
TPublishConfig LoadPublishConfig(const std::string& path);
// Why these settings do not publish; empty when they do.
std::string PublishProblem(const TPublishSettings& s);
// Writes the file in one step, readable by its owner only from the first
// byte; on Windows the password goes protected with the user's key.
// False, and why in why, when a value cannot be stored or the file written.
bool SavePublishSettings(const std::string& path, const TPublishSettings& s, std::string& why);

// The password would travel unencrypted: given, and no TLS.
bool PasswordInClear(const TPublishSettings& s);
// The folder the program was started on with --dir, "" without; set once
// at start-up, before publishing starts.
extern std::string StationFolder;
// The station name of empty settings: the computer's name, and on a folder
// given by --dir "<computer>-<the folder's name>", so that two folders on
// one computer publish apart; made safe by StationName.
std::string DefaultStation(std::string_view computer, std::string_view folder);
// The station name the settings give: their own, or
// DefaultStation(ComputerName(), StationFolder).
std::string StationOf(const TPublishSettings& s);
// The retained topics of settings before that the settings now no longer
// use: discovery under another prefix or station name, and a renamed
// station's state and status. Nothing when before did not publish.
std::vector<std::string> RetiredTopics(const TPublishSettings& before, const TPublishSettings& now);
// The login of settings without a problem.
TBrokerLogin LoginOf(const TPublishSettings& s);
