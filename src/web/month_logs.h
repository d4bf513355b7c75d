// A station's month logs as the collector writes them, read only:
// FOLDER/STATION/Ions_YYYY-MM.dat (+ .seq). Times are "local
// milliseconds": the record's local wall-clock time taken as if it were
// UTC, so that every station's axis shows its own local time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/ion_rec.h"

int64_t LocalMs(double ole);
double OleOfLocalMs(int64_t ms);
// Where a month begins, in local milliseconds.
int64_t MonthStartMs(int year, int month);

struct TMonthLog {
  std::string Dat;  // the path of Ions_YYYY-MM.dat
  int64_t Start = 0;
  int64_t End = 0;  // the next month's start
};

// The month logs in dir (ending in '/'), oldest first.
std::vector<TMonthLog> MonthLogs(const std::string& dir);
// Those that may hold a record of [from, to): each reading lies in the log
// of its own month.
std::vector<TMonthLog> MonthLogsIn(const std::string& dir, int64_t from, int64_t to);

// Reads a log in blocks; the records as they lie in the file.
class TRecReader {
 public:
  explicit TRecReader(const std::string& dat);
  int64_t Count() const { return count_; }
  bool Read(int64_t index, TIonRec& rec) const;
  // The first index whose time is at least ms, the log taken as in time
  // order (a clock set back leaves a short run out of order).
  int64_t LowerBound(int64_t ms) const;
  // Calls take(index, rec) for the records from first on until it returns
  // false or the log ends.
  void Scan(int64_t first, const std::function<bool(int64_t, const TIonRec&)>& take) const;

 private:
  std::string path_;
  int64_t count_ = 0;
};

// The seq of record index of a log, from its .seq file.
std::optional<int64_t> SeqOf(const std::string& dat, int64_t index);
