// One station's logs in its folder: Ions_YYYY-MM.dat by the month of each
// reading's own time, in the counter log's record format, so that the
// program charts and exports them like any log. Beside each, Ions_YYYY-MM.seq
// holds the seq of every record (8 bytes, little-endian), so that the last
// seq written comes from the files themselves after any end, a kill or a
// power cut included.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "store/ion_rec.h"

constexpr int kSeqSize = 8;

// Why a station's name cannot be a folder on every system the logs may be
// copied to (a device name of Windows); empty when it can.
std::string StationFolderProblem(std::string_view station);

// The folder of a station's n-th series (from 1): "lab-1", then "lab-1~2",
// "lab-1~3", ...
std::string SeriesFolder(const std::string& station, int n);
// The station whose readings a folder holds: "lab-1" of "lab-1" and of
// "lab-1~2"; empty for a folder named otherwise.
std::string FolderStation(const std::string& folder);

// The key=value lines of station.txt, the station's state the collector
// keeps beside its logs.
std::map<std::string, std::string> ParseStationText(std::string_view text);

// "Ions_2026-12" for a record of December 2026, local time.
std::string MonthLogName(const TIonRec& rec);

class TStationLog {
 public:
  // dir: the station's folder, made with the first record.
  explicit TStationLog(std::string dir);

  // Cuts every pair of files back to the records that have their seq, and
  // the seqs back to a rising run, and finds the last seq written. Nothing
  // when the station has no log yet; false, and why, when a log is damaged
  // beyond that or cannot be read (then nothing is cut).
  bool Open(std::optional<int64_t>& last, std::string& why);
  // Appends a record to the log of its month; false, and why, when it is
  // not wholly there (the pair is cut back then).
  bool Append(int64_t seq, const TIonRec& rec, std::string& why);
  // Closes the open pair; the next Append opens it again.
  void Close();
  bool IsOpen() const { return dat_.IsOpen(); }
  // The open files, for a flush of many.
  void AddOpenFiles(std::vector<const TFile*>& files) const;

 private:
  bool OpenPair(const std::string& month, std::string& why);
  std::optional<int64_t> LastSeqOfPair(std::string& why);
  // Of the first n seqs, those up to the end of their rising run; nothing
  // when they cannot be read.
  std::optional<int64_t> RisingCount(int64_t n) const;

  std::string dir_;
  std::string month_;
  TFile dat_;
  TFile seq_;
  int64_t count_ = 0;
};
