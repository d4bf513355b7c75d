/*
 * Writes a station's folder: the constructor makes it, AppendRun builds records with RecAt and
 * hands them to Append, which adds each to the two files of its month.
 */
#include "station_fixture.h"

#include <fstream>

#include "collect/station_log.h"
#include "platform/files.h"
#include "temp_dir.h"
#include "web/month_logs.h"

TIonRec RecAt(int64_t localMs, int32_t plus, int32_t minus) {
  return {OleOfLocalMs(localMs), plus, minus};
}

TStationFolder::TStationFolder(const std::string& folder, const std::string& name)
    : dir_(folder + name + "/") {
  EnsureDirectories(dir_);
}

void TStationFolder::Append(const std::vector<TIonRec>& recs) {
  for (const TIonRec& rec : recs) {
    const std::string base = dir_ + MonthLogName(rec);
    std::ofstream(base + ".dat", std::ios::binary | std::ios::app)
        .write(reinterpret_cast<const char*>(&rec), sizeof rec);
    std::ofstream(base + ".seq", std::ios::binary | std::ios::app)
        .write(reinterpret_cast<const char*>(&seq_), sizeof seq_);
    // One count runs across months and calls, so the nth number in a month's .seq belongs to the
    // nth record in its .dat.
    ++seq_;
  }
}

void TStationFolder::AppendRun(int64_t from, int64_t to, int64_t step) {
  std::vector<TIonRec> recs;
  for (int64_t t = from, i = 0; t < to; t += step, ++i)
    recs.push_back(
        RecAt(t, static_cast<int32_t>(1000 + i % 500), static_cast<int32_t>(800 + i % 300)));
  Append(recs);
}

void TStationFolder::StationText(const std::string& text) const {
  WriteBytes(dir_ + "station.txt", text);
}
