/*
 * Turns the publish section of the network file into settings and back, and settings into the
 * login and station name a publisher runs with. Loading reports what stands in the way as text in
 * Problem, and TPublishing starts a publisher only when that text is empty. Checking and
 * connecting both go through CompleteLogin, so the address that was checked is the one used. A
 * password is stored sealed when ProtectSecret gives a result and as typed when it does not;
 * reading looks for the sealed form first.
 */
#include "net/settings.h"

#include <algorithm>
#include <charconv>

#include "net/payload.h"
#include "platform/credentials.h"
#include "platform/files.h"

namespace {

constexpr char kSection[] = "publish";
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Three bytes at a time become 24 bits and four characters; a short last group is filled with zero
// bits.
std::string Base64(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = 0;
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    for (size_t k = 0; k < 3; ++k)
      v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0);
    // n bytes need n + 1 characters, the rest is '='. The single byte 0x4D makes v 0x4D0000, whose
    // first two groups of six bits are 19 and 16: "TQ==".
    for (size_t k = 0; k < 4; ++k) out += k <= n ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

// Collects six bits per character and gives out a byte as soon as eight are there. For "TQ==" the
// 19 and 16 make 1232 in 12 bits; shifted right by the 4 left over that is 0x4D again, and those 4
// bits are dropped. The high bits that v loses on long input have already been given out.
std::optional<std::string> FromBase64(std::string_view text) {
  std::string out;
  uint32_t v = 0;
  int bits = 0;
  for (const char c : text) {
    if (c == '=') break;
    // The search ends after 64 characters so that the array's closing zero is not taken for a
    // digit.
    const char* at = std::find(kAlphabet, kAlphabet + 64, c);
    if (at == kAlphabet + 64) return std::nullopt;
    v = v << 6 | static_cast<uint32_t>(at - kAlphabet);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((v >> bits) & 0xFF);
    }
  }
  return out;
}

std::string Lower(std::string s) {
  // Taken as unsigned char because std::tolower is undefined for negative values other than EOF,
  // which a plain char above 127 may be.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// true/false, yes/no, on/off, 1/0; absent gives otherwise.
bool ReadSwitch(const TIniSection& section, const char* name, bool otherwise, bool& value,
                std::string& why) {
  const std::string* text = section.Find(name);
  if (text == nullptr) {
    value = otherwise;
    return true;
  }
  const std::string v = Lower(*text);
  if (v == "true" || v == "yes" || v == "on" || v == "1") {
    value = true;
  } else if (v == "false" || v == "no" || v == "off" || v == "0") {
    value = false;
  } else {
    why = std::string(name) + "=" + *text + " is neither true nor false";
    return false;
  }
  return true;
}

std::string Value(const TIniSection& section, const char* name) {
  const std::string* v = section.Find(name);
  return v == nullptr ? "" : *v;
}

bool ValidHost(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    // The first character outside the set has to be the closing bracket itself, so nothing else
    // can stand between the two.
    return host.find_first_not_of("0123456789abcdefABCDEF:.", 1) == host.size() - 1;
  }
  return !host.empty() && host.size() <= 253 &&
         host.find_first_not_of(
             "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_") ==
             std::string_view::npos;
}

// The password of the section: sealed with the user's key, or as written.
bool ReadPassword(const TIniSection& section, std::string& password, std::string& why) {
  const std::string* sealed = section.Find("password_protected");
  // An empty sealed entry counts as none. A filled one wins over "password", and if it cannot be
  // opened the plain entry is not tried instead.
  if (sealed == nullptr || sealed->empty()) {
    password = Value(section, "password");
    return true;
  }
  const std::optional<std::string> bytes = FromBase64(*sealed);
  const std::optional<std::string> plain = bytes ? UnprotectSecret(*bytes) : std::nullopt;
  if (!plain) {
    why = "the stored password cannot be read by this user; type it again";
    return false;
  }
  password = *plain;
  return true;
}

// A login of its fields and the broker address; false, and why, when they
// do not make one.
bool CompleteLogin(const std::string& broker, TBrokerLogin& login, std::string& why) {
  const std::optional<TBrokerAddress> address = ParseBrokerAddress(broker, why);
  if (!address) return false;
  // Set before the remaining checks, so login holds the address even when they fail.
  login.Address = *address;
  if (!login.Password.empty() && login.Username.empty()) {
    why = "a password needs a user name";
    return false;
  }
  if (login.CertFile.empty() != login.KeyFile.empty()) {
    why = "a client certificate needs its key file, and a key file its certificate";
    return false;
  }
  return true;
}

// Leaves Address at its default; CompleteLogin fills it from the broker text.
TBrokerLogin FieldsOf(const TPublishSettings& s) {
  TBrokerLogin login;
  login.Username = s.Username;
  login.Password = s.Password;
  login.CaFile = s.CaFile;
  login.CertFile = s.CertFile;
  login.KeyFile = s.KeyFile;
  return login;
}

// What a line of the file can hold as it was typed: no line break, and no
// blank at either end, which reading would trim.
bool Storable(const std::string& v) {
  // The length is given because a string_view made from the literal alone would end before the
  // zero byte.
  if (v.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return false;
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  return v.empty() || (!blank(v.front()) && !blank(v.back()));
}

}  // namespace

std::optional<TBrokerAddress> ParseBrokerAddress(std::string_view text, std::string& why) {
  TBrokerAddress a;
  std::string_view rest;
  if (text.substr(0, 8) == "mqtts://") {
    a.Tls = true;
    rest = text.substr(8);
  } else if (text.substr(0, 7) == "mqtt://") {
    rest = text.substr(7);
  } else {
    why = text.empty() ? "no broker address"
                       : "the broker address must begin with mqtt:// or mqtts://";
    return std::nullopt;
  }
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  const size_t bracket = rest.rfind(']');
  const size_t colon = rest.rfind(':');
  a.Port = a.Tls ? 8883 : 1883;
  // A colon inside brackets belongs to an IPv6 address: "[::1]" keeps the default port,
  // "[::1]:1884" has one. Without brackets, "::1" is split at its last colon, and the ":" left
  // over fails as a host.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    const std::string_view port = rest.substr(colon + 1);
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), a.Port);
    // The number must reach the end of the text, which turns away "1883x"; an empty port, as in
    // "host:", fails in from_chars.
    if (ec != std::errc() || end != port.data() + port.size() || a.Port < 1 || a.Port > 65535) {
      why = "the broker's port must be a number from 1 to 65535";
      return std::nullopt;
    }
    rest = rest.substr(0, colon);
  }
  if (!ValidHost(rest)) {
    why = "the broker address holds no valid host name";
    return std::nullopt;
  }
  // Host is kept without brackets; HostPort puts them back when it finds a colon in it.
  a.Host = rest.front() == '[' ? std::string(rest.substr(1, rest.size() - 2)) : std::string(rest);
  return a;
}

std::string HostPort(const TBrokerAddress& a) {
  const bool v6 = a.Host.find(':') != std::string::npos;
  return (v6 ? "[" + a.Host + "]" : a.Host) + ":" + std::to_string(a.Port);
}

bool ReadLogin(const TIniSection& section, TBrokerLogin& login, std::string& why) {
  login.Username = Value(section, "username");
  login.CaFile = Value(section, "ca_file");
  login.CertFile = Value(section, "cert_file");
  login.KeyFile = Value(section, "key_file");
  // The password is read first, since CompleteLogin checks it against the user name.
  return ReadPassword(section, login.Password, why) &&
         CompleteLogin(Value(section, "broker"), login, why);
}

TPublishConfig LoadPublishConfig(const std::string& path) {
  TPublishConfig c;
  const std::optional<TIniFile> ini = ReadIniFile(path);
  if (!ini) {
    c.Problem = "no network settings";
    return c;
  }
  // Exists tells a file that is there but faulty from no file at all; Problem is filled in both
  // cases.
  c.Exists = true;
  const TIniSection* section = ini->Section(kSection);
  if (!ini->Error.empty()) {
    c.Problem = std::string(kNetworkFileName) + ": " + ini->Error;
  } else if (section == nullptr) {
    c.Problem = std::string(kNetworkFileName) + " has no [publish] section";
  }
  if (!c.Problem.empty()) return c;
  TPublishSettings& s = c.Settings;
  std::string why;
  const bool switches = ReadSwitch(*section, "enabled", false, s.Enabled, why) &&
                        ReadSwitch(*section, "discovery", true, s.Discovery, why);
  // The fields are filled even if a switch could not be read, so Settings still shows what the
  // file holds.
  s.Broker = Value(*section, "broker");
  s.Station = Value(*section, "station");
  s.Username = Value(*section, "username");
  s.CaFile = Value(*section, "ca_file");
  s.CertFile = Value(*section, "cert_file");
  s.KeyFile = Value(*section, "key_file");
  // Only an absent line keeps the default prefix; an empty one replaces it and is then checked
  // like any other.
  if (const std::string* prefix = section->Find("discovery_prefix")) s.DiscoveryPrefix = *prefix;
  const bool password = ReadPassword(*section, s.Password, why);
  if (!switches || !password) {
    // PublishProblem sees only the settings, not this Problem. Without the switch off, a login
    // whose password could not be read might pass there, and RetiredTopics would take it for one
    // that had been publishing.
    s.Enabled = false;
    c.Problem = why;
    return c;
  }
  c.Problem = PublishProblem(s);
  return c;
}

// Empty means ready to publish. The switch is asked first, so settings that are off give that
// answer whatever else is wrong with them.
std::string PublishProblem(const TPublishSettings& s) {
  if (!s.Enabled) return "publishing is switched off";
  if (!ValidDiscoveryPrefix(s.DiscoveryPrefix))
    return "discovery_prefix=" + s.DiscoveryPrefix +
           " is no topic: letters, digits, '_' and '-' in levels joined by '/'";
  TBrokerLogin login = FieldsOf(s);
  std::string why;
  return CompleteLogin(s.Broker, login, why) ? "" : why;
}

bool SavePublishSettings(const std::string& path, const TPublishSettings& s, std::string& why) {
  // Checked as typed, also where it is stored sealed: the same password
  // must do on every system.
  if (!Storable(s.Password)) {
    why = "password cannot begin or end with a blank or hold a line break";
    return false;
  }
  // No result from ProtectSecret is not an error here: the password then goes into the "password"
  // entry as typed.
  const std::optional<std::string> sealed =
      s.Password.empty() ? std::nullopt : ProtectSecret(s.Password);
  TIniSection section{kSection,
                      {{"enabled", s.Enabled ? "true" : "false"},
                       {"broker", s.Broker},
                       {"station", s.Station},
                       {"username", s.Username},
                       {"password", sealed ? "" : s.Password},
                       {"ca_file", s.CaFile},
                       {"cert_file", s.CertFile},
                       {"key_file", s.KeyFile},
                       {"discovery", s.Discovery ? "true" : "false"},
                       {"discovery_prefix", s.DiscoveryPrefix}}};
  if (sealed) section.Values.emplace_back("password_protected", Base64(*sealed));
  // Checked before anything is written, so a refused value leaves the existing file as it was.
  for (const auto& [name, value] : section.Values) {
    if (!Storable(value)) {
      why = name + " cannot begin or end with a blank or hold a line break";
      return false;
    }
  }
  const std::string text = IniText(section);
  // Mode 0600 lets only the owner read the file, which may hold the password as typed.
  const bool written = WriteFileInOneStep(path, path + ".tmp", 0600, [&](const TFile& f) {
    return f.WriteAll(text.data(), text.size());
  });
  if (!written) why = "cannot write " + NativePath(path);
  return written;
}

bool PasswordInClear(const TPublishSettings& s) {
  return !s.Password.empty() && s.Broker.rfind("mqtts://", 0) != 0;
}

// Used when the settings name no station. The publisher's thread reads it through StationOf
// without a lock, so it must be set before publishing starts and not changed afterwards.
std::string StationFolder;

// Joins the computer's name and the last part of the folder: "LAB" and "C:\data\run1\" give
// "LAB-run1". The trailing separators go first, or the last part would be empty; if either name is
// empty, the other stands without the "-".
std::string DefaultStation(std::string_view computer, std::string_view folder) {
  while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\'))
    folder.remove_suffix(1);
  const size_t slash = folder.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? folder : folder.substr(slash + 1);
  std::string station(computer);
  if (!name.empty()) station.append(station.empty() ? "" : "-").append(name);
  return StationName(station);
}

std::string StationOf(const TPublishSettings& s) {
  std::string name =
      s.Station.empty() ? DefaultStation(ComputerName(), StationFolder) : StationName(s.Station);
  // Topics need a station level, so a name that comes out empty gets a fixed one.
  return name.empty() ? "velm" : name;
}

std::vector<std::string> RetiredTopics(const TPublishSettings& before,
                                       const TPublishSettings& now) {
  // Settings that could not publish have left no topics to clear.
  if (!PublishProblem(before).empty()) return {};
  const std::string station = StationOf(before);
  const bool renamed = station != StationOf(now);
  std::vector<std::string> topics;
  // Switching discovery off is no reason to retire these: under an unchanged station and prefix
  // the next publisher empties the same topics itself when it connects.
  if (renamed || before.DiscoveryPrefix != now.DiscoveryPrefix)
    topics = DiscoveryTopics(station, before.DiscoveryPrefix);
  // Of the station's own topics only these two are retained; readings and "gone" answers are not,
  // so nothing of them stays behind.
  if (renamed) {
    topics.push_back(StationTopic(station, "state"));
    topics.push_back(StationTopic(station, "status"));
  }
  return topics;
}

TBrokerLogin LoginOf(const TPublishSettings& s) {
  TBrokerLogin login = FieldsOf(s);
  std::string why;
  // The result is not looked at: callers are expected to have had an empty PublishProblem for
  // these settings. With a broker that does not parse, Address stays at its default.
  CompleteLogin(s.Broker, login, why);
  return login;
}
