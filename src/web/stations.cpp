/*
 * Builds a station's view from its folder and writes it as JSON or as a row of a terminal table.
 * ViewStation reads station.txt, settles the UTC offset, takes the last reading from the newest
 * log and then judges the state, which needs both the offset and the reading. Readings are in
 * local time and Since is in UTC, so the offset links the two. Values that are absent or malformed
 * fall back to defaults instead of raising errors. StationSignature lets a caller skip this work
 * while the files stay the same.
 */
#include "web/stations.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>

#include "collect/station_log.h"
#include "common/ole_date.h"
#include "net/json.h"
#include "net/payload.h"
#include "platform/files.h"
#include "web/month_logs.h"
#include "web/summary.h"

namespace {

constexpr int64_t kMsPerDay = 86400000;
// station.txt is a few lines; anything longer is not the collector's.
constexpr int64_t kMaxStationText = 4096;

// A folder of the collector's, named after its station's rules.
bool ValidFolderName(const std::string& name) {
  const std::string station = FolderStation(name);
  return ValidStation(station) && StationFolderProblem(station).empty();
}

std::map<std::string, std::string> ReadStationText(const std::string& path) {
  std::map<std::string, std::string> values;
  const TFile f = OpenRegular(path, TFileAccess::Read);
  // A file that cannot be opened counts as size -1, so it gives the same empty map as an empty or
  // too long one.
  const int64_t size = f.IsOpen() ? f.Size() : -1;
  if (size <= 0 || size > kMaxStationText) return values;
  std::string text(static_cast<size_t>(size), '\0');
  // A short read, as when the file shrinks after Size, gives no values rather than half of them.
  if (f.ReadAt(0, text.data(), text.size()) != size) return values;
  return ParseStationText(text);
}

// "2026-12-17T20:01:02Z"
std::optional<int64_t> ParseUtcTime(const std::string& text) {
  TDateTimeParts p;
  char z = 0;
  if (text.size() != 20 ||
      std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &p.Year, &p.Month, &p.Day, &p.Hour,
                  &p.Minute, &p.Second, &z) != 7 ||
      z != 'Z' || p.Month < 1 || p.Month > 12 || p.Day < 1 || p.Day > 31 || p.Hour > 23 ||
      p.Minute > 59 || p.Second > 60)
    return std::nullopt;
  // The parts are UTC and no offset is applied, so the result is UTC milliseconds despite the name
  // LocalMs.
  return LocalMs(EncodeOleDate(p));
}

// The whole value must be a number of 0 or more: "12" gives 12, while "12x", "-3", an empty value
// and one too large for 64 bits give 0, as does a key that is not there.
int64_t Count(const std::map<std::string, std::string>& values, const char* key) {
  const auto it = values.find(key);
  if (it == values.end()) return 0;
  int64_t n = 0;
  const char* end = it->second.data() + it->second.size();
  const auto r = std::from_chars(it->second.data(), end, n);
  return r.ec == std::errc() && r.ptr == end && n >= 0 ? n : 0;
}

void ReadLast(const std::vector<TMonthLog>& logs, int64_t nowLocal, TStationView& s) {
  if (logs.empty()) return;
  const TRecReader newest(logs.back().Dat);
  TIonRec rec;
  if (!newest.Read(newest.Count() - 1, rec)) return;
  // Plus and Minus are stored in hundredths, so 1234 becomes 12.34, while RatioOf already gives
  // per cent. A record without a sequence number gets -1.
  s.Last = TLastReading{LocalMs(rec.Time), SeqOf(logs.back().Dat, newest.Count() - 1).value_or(-1),
                        rec.Plus / 100.0, rec.Minus / 100.0, RatioOf(rec)};
  // Rounds down to midnight: 90000000 gives 86400000. Adding a day before the second remainder
  // keeps this right below zero, where % gives negative results: -1 goes to -86400000.
  const int64_t dayStart = nowLocal - ((nowLocal % kMsPerDay) + kMsPerDay) % kMsPerDay;
  if (logs.back().End > dayStart) s.Today = newest.Count() - newest.LowerBound(dayStart);
}

// An offline or idle status is taken as it stands, whatever the readings say. Otherwise the age of
// the last reading decides, so s.Last and s.OffsetMinutes must be set before; without a reading
// the state stays unknown, even for a station that is online.
void JudgeState(const std::map<std::string, std::string>& values, int64_t nowUtc, TStationView& s) {
  const auto status = values.find("status");
  const std::string st = status == values.end() ? "unknown" : status->second;
  if (st == "offline" || st == "idle") {
    s.State = st;
    const auto time = values.find("status_time");
    if (time != values.end()) s.Since = ParseUtcTime(time->second);
    return;
  }
  // Online, or a folder without status: the readings tell.
  if (!s.Last) return;
  const int64_t lastUtc = s.Last->T - s.OffsetMinutes * 60000LL;
  // A reading 59999 ms old is still publishing, one of 60000 ms is silent. The poller's Until in
  // server.cpp relies on the same limit.
  if (nowUtc - lastUtc < kSilentMs) {
    s.State = "publishing";
  } else {
    s.State = "silent";
    s.Since = lastUtc;
  }
}

void AppendNumber(std::string& out, double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", v);
  out += text;
}

// Applies no offset: a UTC time goes in and comes out as UTC, which StatusTable uses for its SINCE
// column.
std::string LocalText(int64_t localMs) {
  const TDateTimeParts p = DecodeOleDate(OleOfLocalMs(localMs));
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", p.Year, p.Month, p.Day, p.Hour,
                p.Minute, p.Second);
  return text;
}

}  // namespace

std::vector<std::string> StationNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const std::string& name : FileNamesIn(folder))
    if (ValidFolderName(name) && DirectoryExists(folder + name)) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

bool KnownStation(const std::string& folder, const std::string& name) {
  return ValidFolderName(name) && DirectoryExists(folder + name);
}

std::optional<int> ParseOffset(const std::string& text) {
  int h = 0;
  int m = 0;
  char sign = 0;
  if (text.size() != 6 || std::sscanf(text.c_str(), "%c%2d:%2d", &sign, &h, &m) != 3 ||
      (sign != '+' && sign != '-') || h > 14 || m > 59)
    return std::nullopt;
  // The sign covers hours and minutes alike: "-03:30" gives -210.
  return (sign == '-' ? -1 : 1) * (h * 60 + m);
}

std::string OffsetText(int minutes) {
  char text[8];
  // The sign is written apart from the digits, because -30 / 60 is 0 and would lose it; -30 gives
  // "-00:30".
  const int a = minutes < 0 ? -minutes : minutes;
  std::snprintf(text, sizeof text, "%c%02d:%02d", minutes < 0 ? '-' : '+', a / 60 % 100, a % 60);
  return text;
}

int OwnOffsetMinutes() {
  return static_cast<int>((LocalMs(NowOle()) - NowUtcMs() + 30000) / 60000);
}

int64_t NowUtcMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string StationSignature(const std::string& folder, const std::string& name) {
  const std::string dir = folder + name + "/";
  const std::vector<TMonthLog> logs = MonthLogs(dir);
  std::error_code ec;
  const auto text = std::filesystem::path(dir + "station.txt");
  // With ec a failure is reported instead of thrown, so a station without station.txt still gets a
  // signature.
  const auto time = std::filesystem::last_write_time(text, ec).time_since_epoch().count();
  const auto size = std::filesystem::file_size(text, ec);
  std::string signature = std::to_string(time) + ":" + std::to_string(ec ? 0 : size);
  if (!logs.empty()) {
    const TFile f = OpenRegular(logs.back().Dat, TFileAccess::Read);
    // The path is included so that a new month's log changes the signature even at an equal size.
    // The newest log is enough, as ReadLast reads no other.
    signature += "|" + logs.back().Dat + ":" + std::to_string(f.IsOpen() ? f.Size() : -1);
  }
  return signature;
}

TStationView ViewStation(const std::string& folder, const std::string& name, int64_t nowUtc) {
  TStationView s;
  s.Name = name;
  const std::string dir = folder + name + "/";
  const auto values = ReadStationText(dir + "station.txt");
  const auto offset = values.find("offset");
  s.OffsetMinutes = OwnOffsetMinutes();
  if (offset != values.end())
    s.OffsetMinutes = ParseOffset(offset->second).value_or(s.OffsetMinutes);
  s.Offset = OffsetText(s.OffsetMinutes);
  s.Gaps = Count(values, "gaps");
  s.Missing = Count(values, "missing");
  ReadLast(MonthLogs(dir), nowUtc + s.OffsetMinutes * 60000LL, s);
  JudgeState(values, nowUtc, s);
  return s;
}

std::string StationJson(const TStationView& s) {
  std::string out = "{\"name\":";
  AppendJsonString(out, s.Name);
  // Offset and State go in unescaped, as they come from OffsetText and a few fixed words; a new
  // state must need no escaping either.
  out += ",\"offset\":\"" + s.Offset + "\",\"state\":\"" + s.State + "\",\"since\":";
  out += s.Since ? std::to_string(*s.Since) : "null";
  out += ",\"last\":";
  if (s.Last) {
    out += "{\"t\":" + std::to_string(s.Last->T) + ",\"seq\":" + std::to_string(s.Last->Seq) +
           ",\"plus\":";
    AppendNumber(out, s.Last->Plus);
    out += ",\"minus\":";
    AppendNumber(out, s.Last->Minus);
    out += ",\"ratio\":";
    AppendNumber(out, s.Last->Ratio);
    out += "}";
  } else {
    out += "null";
  }
  out += ",\"today\":" + std::to_string(s.Today) + ",\"gaps\":" + std::to_string(s.Gaps) +
         ",\"missing\":" + std::to_string(s.Missing) + "}";
  return out;
}

std::string StatusTable(const std::vector<TStationView>& stations) {
  std::string out;
  char line[256];
  std::snprintf(line, sizeof line, "%-24s %-10s %-20s %-26s %8s %8s %8s %7s %6s %7s\n", "STATION",
                "STATE", "SINCE (UTC)", "LAST READING (LOCAL)", "ION+", "ION-", "RATIO%", "TODAY",
                "GAPS", "MISSING");
  out += line;
  for (const TStationView& s : stations) {
    const std::string since = s.Since ? LocalText(*s.Since) : "-";
    const std::string last = s.Last ? LocalText(s.Last->T) + " " + s.Offset : "-";
    const auto value = [&](double TLastReading::*v) {
      char text[32] = "-";
      if (s.Last) std::snprintf(text, sizeof text, "%.2f", (*s.Last).*v);
      return std::string(text);
    };
    // The widths must match those of the heading above. They are minimums, so a longer name pushes
    // its row to the right.
    std::snprintf(line, sizeof line, "%-24s %-10s %-20s %-26s %8s %8s %8s %7lld %6lld %7lld\n",
                  s.Name.c_str(), s.State.c_str(), since.c_str(), last.c_str(),
                  value(&TLastReading::Plus).c_str(), value(&TLastReading::Minus).c_str(),
                  value(&TLastReading::Ratio).c_str(), static_cast<long long>(s.Today),
                  static_cast<long long>(s.Gaps), static_cast<long long>(s.Missing));
    out += line;
  }
  return out;
}
