// The stations of the collector's folder as the page and --status show
// them: each from its station.txt and the newest record of its logs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The station folders: names a station may have (with "~2" and so on for
// a second series under one name), sorted.
std::vector<std::string> StationNames(const std::string& folder);
// Whether name is one of them; no other name ever reaches a path.
bool KnownStation(const std::string& folder, const std::string& name);

struct TLastReading {
  int64_t T = 0;  // local ms
  int64_t Seq = -1;
  double Plus = 0;
  double Minus = 0;
  double Ratio = 0;
};

struct TStationView {
  std::string Name;
  std::string Offset = "+00:00";
  int OffsetMinutes = 0;
  // publishing, silent, offline, idle or unknown
  std::string State = "unknown";
  std::optional<int64_t> Since;  // UTC ms
  std::optional<TLastReading> Last;
  int64_t Today = 0;
  int64_t Gaps = 0;
  int64_t Missing = 0;
};

// A reading older than this while the station is online: silent.
constexpr int64_t kSilentMs = 60000;

// "+01:00" -> 60; nothing for another text.
std::optional<int> ParseOffset(const std::string& text);
std::string OffsetText(int minutes);
// This machine's UTC offset now, for a station that names none.
int OwnOffsetMinutes();
int64_t NowUtcMs();

// What changes whenever the station's view may: the newest log's size and
// station.txt's size and time. Far cheaper than the view itself.
std::string StationSignature(const std::string& folder, const std::string& name);
TStationView ViewStation(const std::string& folder, const std::string& name, int64_t nowUtc);
std::string StationJson(const TStationView& s);
// The list of stations as a terminal shows it, one line per station.
std::string StatusTable(const std::vector<TStationView>& stations);
