// A collector's folder as the collector leaves it, made by hand: month logs
// with their seqs, and station.txt.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/ion_rec.h"

constexpr int64_t kMinuteMs = 60000;
constexpr int64_t kHourMs = 3600000;
constexpr int64_t kDayMs = 86400000;
// 2026-11-30 00:00, local ms.
constexpr int64_t kNov30 = 1795996800000;

TIonRec RecAt(int64_t localMs, int32_t plus, int32_t minus);

class TStationFolder {
 public:
  // folder ends in '/'; the station's folder is made.
  TStationFolder(const std::string& folder, const std::string& name);
  const std::string& Dir() const { return dir_; }
  // Appends to the log of each record's month, seqs counting on.
  void Append(const std::vector<TIonRec>& recs);
  // One record a step from from on, before to, Plus and Minus from the index.
  void AppendRun(int64_t from, int64_t to, int64_t step);
  void StationText(const std::string& text) const;

 private:
  std::string dir_;
  int64_t seq_ = 0;
};
