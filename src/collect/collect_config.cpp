/*
 * Reads a settings file into a TCollectConfig and checks values on the way. LoadCollectConfig
 * requires a [collect] section, handled by ReadSection, and then takes an optional [web] section
 * through ReadWebSection. The first problem found stops the reading and is passed up in why, which
 * gets the path put in front. Values are stored as the reading goes on, so after a failure config
 * may be partly changed.
 */
#include "collect/collect_config.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

#include "net/ini.h"

namespace {

constexpr size_t kMaxClientId = 64;
constexpr std::array<std::string_view, 10> kNames = {
    "broker",   "username",  "password", "password_protected", "ca_file", "cert_file",
    "key_file", "client_id", "folder",   "give_up_days"};
// A hundred years: never, in all but name.
constexpr int kMaxGiveUpDays = 36500;

bool ReadGiveUp(const TIniSection& section, TCollectConfig& config, std::string& why) {
  const std::string* days = section.Find("give_up_days");
  // Left out, the setting keeps the value config came with.
  if (days == nullptr) return true;
  // At most five digits keep stoi within range; an empty, signed or longer text becomes -1 and is
  // refused below.
  const bool digits =
      !days->empty() && days->size() <= 5 &&
      std::all_of(days->begin(), days->end(), [](char c) { return c >= '0' && c <= '9'; });
  const int n = digits ? std::stoi(*days) : -1;
  if (n < 0 || n > kMaxGiveUpDays) {
    why = "give_up_days must be a whole number of days from 0 (never) to " +
          std::to_string(kMaxGiveUpDays);
    return false;
  }
  config.GiveUp = std::chrono::hours(24 * n);
  return true;
}

bool ValidClientId(const std::string& id) {
  // Bytes outside ASCII fail whether char is signed or not: they compare below the space or above
  // the tilde.
  return !id.empty() && id.size() <= kMaxClientId &&
         std::all_of(id.begin(), id.end(), [](char c) { return c > ' ' && c <= '~'; });
}

bool ReadSection(const TIniSection& section, TCollectConfig& config, std::string& why) {
  for (const auto& value : section.Values) {
    // A misspelled name is reported instead of being ignored.
    if (std::find(kNames.begin(), kNames.end(), value.first) == kNames.end()) {
      why = "there is no setting \"" + value.first + "\"";
      return false;
    }
  }
  if (!ReadLogin(section, config.Login, why)) return false;
  if (const std::string* id = section.Find("client_id")) config.ClientId = *id;
  // Checked also when the section gives no client_id, so the value already in config must pass
  // too.
  if (!ValidClientId(config.ClientId)) {
    why = "client_id must be 1 to 64 visible ASCII characters";
    return false;
  }
  const std::string* folder = section.Find("folder");
  if (folder == nullptr || folder->empty()) {
    why = "no folder given for the logs";
    return false;
  }
  if (!ReadGiveUp(section, config, why)) return false;
  config.Folder = *folder;
  if (config.Folder.back() != '/') config.Folder += '/';
  return true;
}

// "127.0.0.1:8080", "[::1]:8080", "0.0.0.0:80".
bool ReadListen(const std::string& text, TWebConfig& web) {
  // The last colon splits off the port, as an IPv6 host has colons of its own: [::1]:8080 gives
  // ::1 and 8080.
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string host = text.substr(0, colon);
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return false;
    host = host.substr(1, host.size() - 2);
  }
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data() + colon + 1, end, web.Port);
  // Text after the number, as in 80x, leaves ptr short of the end and is refused.
  if (r.ec != std::errc() || r.ptr != end || web.Port < 1 || web.Port > 65535) return false;
  web.Host = host;
  return true;
}

bool ReadWebSection(const TIniSection& section, TWebConfig& web, std::string& why) {
  for (const auto& value : section.Values) {
    const std::string& name = value.first;
    if (name != "listen" && name != "cert_file" && name != "key_file" && name != "user") {
      why = "there is no setting \"" + name + "\" in [web]";
      return false;
    }
  }
  // The section's mere presence turns the web part on.
  web.Enabled = true;
  if (const std::string* listen = section.Find("listen"); listen && !ReadListen(*listen, web)) {
    why = "listen must be HOST:PORT, as 127.0.0.1:8080";
    return false;
  }
  if (const std::string* cert = section.Find("cert_file")) web.CertFile = *cert;
  if (const std::string* key = section.Find("key_file")) web.KeyFile = *key;
  if (web.CertFile.empty() != web.KeyFile.empty()) {
    why = "HTTPS needs both cert_file and key_file";
    return false;
  }
  for (const std::string& user : section.All("user")) {
    // The first colon splits, so a hash may contain colons but a name may not; both must be
    // non-empty.
    const size_t colon = user.find(':');
    if (colon == 0 || colon == std::string::npos || colon + 1 == user.size()) {
      why = "user must be NAME:HASH, the hash as velm-collect --hash-password prints it";
      return false;
    }
    web.Users.push_back({user.substr(0, colon), user.substr(colon + 1)});
  }
  return true;
}

}  // namespace

bool LoadCollectConfig(const std::string& path, TCollectConfig& config, std::string& why) {
  const std::optional<TIniFile> ini = ReadIniFile(path, {"user"});
  const TIniSection* section = ini ? ini->Section("collect") : nullptr;
  if (!ini) {
    why = "no such file";
  } else if (!ini->Error.empty()) {
    why = ini->Error;
  } else if (section == nullptr) {
    why = "no [collect] section";
  } else if (ReadSection(*section, config, why)) {
    const TIniSection* web = ini->Section("web");
    // A refused [web] section fails the whole load, with why already set for the line below.
    if (web == nullptr || ReadWebSection(*web, config.Web, why)) return true;
  }
  why = path + ": " + why;
  return false;
}
