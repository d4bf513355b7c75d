#include "collect/collect_config.h"

#include <algorithm>
#include <array>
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
  if (days == nullptr) return true;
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
  return !id.empty() && id.size() <= kMaxClientId &&
         std::all_of(id.begin(), id.end(), [](char c) { return c > ' ' && c <= '~'; });
}

bool ReadSection(const TIniSection& section, TCollectConfig& config, std::string& why) {
  for (const auto& value : section.Values) {
    if (std::find(kNames.begin(), kNames.end(), value.first) == kNames.end()) {
      why = "there is no setting \"" + value.first + "\"";
      return false;
    }
  }
  if (!ReadLogin(section, config.Login, why)) return false;
  if (const std::string* id = section.Find("client_id")) config.ClientId = *id;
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

}  // namespace

bool LoadCollectConfig(const std::string& path, TCollectConfig& config, std::string& why) {
  const std::optional<TIniFile> ini = ReadIniFile(path);
  const TIniSection* section = ini ? ini->Section("collect") : nullptr;
  if (!ini) {
    why = "no such file";
  } else if (!ini->Error.empty()) {
    why = ini->Error;
  } else if (section == nullptr) {
    why = "no [collect] section";
  } else if (ReadSection(*section, config, why)) {
    return true;
  }
  why = path + ": " + why;
  return false;
}
