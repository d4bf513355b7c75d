/*
 * Finds a station's month logs by file name and reads their fixed-size records by index. MonthLogs
 * gives each log the span of its month, so MonthLogsIn can pick logs without opening them.
 * TRecReader then takes its record count once and opens the file anew in each call; LowerBound
 * finds where a period starts and Scan walks on from there.
 */
#include "web/month_logs.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "common/ole_date.h"
#include "platform/files.h"
#include "store/store.h"

namespace {

constexpr int64_t kMsPerDay = 86400000;
constexpr int64_t kOleEpochDays = 25569;
constexpr size_t kBlock = 4096;

// "Ions_2026-12.dat": year and month.
bool ParseMonthName(const std::string& name, int& year, int& month) {
  static constexpr char kForm[] = "Ions_0000-00.dat";
  if (name.size() != sizeof kForm - 1) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(name[i])) != 0;
    if (kForm[i] == '0' ? !digit : name[i] != kForm[i]) return false;
  }
  year = std::stoi(name.substr(5, 4));
  month = std::stoi(name.substr(10, 2));
  return year >= 1900 && month >= 1 && month <= 12;
}

}  // namespace

// OLE dates count days, with 1970-01-01 as day 25569: 25569.5 gives 43200000, noon of that day.
// Most times have no exact day fraction in binary, so cutting instead of rounding could lose a
// millisecond.
int64_t LocalMs(double ole) {
  return std::llround((ole - static_cast<double>(kOleEpochDays)) * static_cast<double>(kMsPerDay));
}

double OleOfLocalMs(int64_t ms) {
  return static_cast<double>(ms) / static_cast<double>(kMsPerDay) +
         static_cast<double>(kOleEpochDays);
}

int64_t MonthStartMs(int year, int month) {
  TDateTimeParts p;
  p.Year = year;
  p.Month = month;
  p.Day = 1;
  return LocalMs(EncodeOleDate(p));
}

std::vector<TMonthLog> MonthLogs(const std::string& dir) {
  std::vector<TMonthLog> logs;
  for (const std::string& name : FileNamesIn(dir)) {
    int year = 0;
    int month = 0;
    if (!ParseMonthName(name, year, month)) continue;
    logs.push_back({dir + name, MonthStartMs(year, month),
                    month == 12 ? MonthStartMs(year + 1, 1) : MonthStartMs(year, month + 1)});
  }
  std::sort(logs.begin(), logs.end(),
            [](const TMonthLog& a, const TMonthLog& b) { return a.Start < b.Start; });
  return logs;
}

std::vector<TMonthLog> MonthLogsIn(const std::string& dir, int64_t from, int64_t to) {
  std::vector<TMonthLog> logs = MonthLogs(dir);
  // Both ends are half-open: a log whose month ends exactly at from is dropped, as is one that
  // starts at to.
  std::erase_if(logs, [&](const TMonthLog& m) { return m.End <= from || m.Start >= to; });
  return logs;
}

TRecReader::TRecReader(const std::string& dat) : path_(dat) {
  const TFile f = OpenRegular(dat, TFileAccess::Read);
  const int64_t size = f.IsOpen() ? f.Size() : -1;
  // The division leaves out a record written only in part. The count stays as it is here, so
  // records appended later need a new reader.
  count_ = size > 0 ? size / kRecSize : 0;
}

bool TRecReader::Read(int64_t index, TIonRec& rec) const {
  if (index < 0 || index >= count_) return false;
  const TFile f = OpenRegular(path_, TFileAccess::Read);
  return f.IsOpen() && f.ReadAt(index * kRecSize, &rec, sizeof rec) == kRecSize;
}

// Binary search: records before lo are taken as earlier than ms, those from hi on as not earlier.
// A file that can't be read gives count_, from which Scan finds nothing.
int64_t TRecReader::LowerBound(int64_t ms) const {
  const TFile f = OpenRegular(path_, TFileAccess::Read);
  if (!f.IsOpen()) return count_;
  int64_t lo = 0;
  int64_t hi = count_;
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    TIonRec rec;
    if (f.ReadAt(mid * kRecSize, &rec, sizeof rec) != kRecSize) return count_;
    if (LocalMs(rec.Time) < ms) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

void TRecReader::Scan(int64_t first,
                      const std::function<bool(int64_t, const TIonRec&)>& take) const {
  const TFile f = OpenRegular(path_, TFileAccess::Read);
  if (!f.IsOpen()) return;
  std::vector<TIonRec> block(kBlock);
  for (int64_t at = std::max<int64_t>(first, 0); at < count_;) {
    const int64_t want = std::min<int64_t>(kBlock, count_ - at);
    const int64_t got = f.ReadAt(at * kRecSize, block.data(), static_cast<size_t>(want) * kRecSize);
    // A short read still yields its whole records, and the next round goes on after them. Less
    // than one record, or an error, ends the scan.
    if (got < kRecSize) return;
    for (int64_t i = 0; i < got / kRecSize; ++i)
      if (!take(at + i, block[static_cast<size_t>(i)])) return;
    at += got / kRecSize;
  }
}

std::optional<int64_t> SeqOf(const std::string& dat, int64_t index) {
  const TFile f = OpenRegular(ChangeExt(dat, "seq"), TFileAccess::Read);
  int64_t seq = 0;
  // The .seq file holds 8 bytes per record in the order of the log: record 10 lies at byte 80.
  if (!f.IsOpen() || f.ReadAt(index * 8, &seq, sizeof seq) != 8) return std::nullopt;
  return seq;
}
