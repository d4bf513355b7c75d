/*
 * Reads fixed-size records from files, averages runs of them, and describes a file by its record
 * count and its first and last record. ReadAvgRec does the reading for the others: it opens the
 * file anew on each call, fills the shared RecBuf and hands that to AverageRecs. As RecBuf is a
 * single global buffer, calls that read must not overlap between threads. The counter file is also
 * appended to here, and its description starts at CounterBase.
 */
#include "store/ion_rec.h"

#include <algorithm>
#include <cmath>

#include "platform/files.h"
#include "store/store.h"

TCheckedArray<TIonRec, 0, kRecBufLen - 1> RecBuf;

namespace {

// Record count of an open file; files whose size is not a whole number of
// records, or whose offsets would not fit 32 bits, hold none.
int32_t RecCountOf(const TFile& f) {
  const int64_t size = f.Size();
  if (size <= 0 || size % kRecSize != 0 || size > INT32_MAX) return 0;
  return static_cast<int32_t>(size / kRecSize);
}

bool ValuePlausible(int32_t v) {
  return v >= 0 && v <= 999999;
}

}  // namespace

int32_t FileRecCount(const std::string& path) {
  const TFile f = OpenRegular(path, TFileAccess::Read);
  return f.IsOpen() ? RecCountOf(f) : 0;
}

TIonRec ReadAvgRec(const std::string& path, int32_t index, int32_t n) {
  if (index < 0 || n <= 0) return TIonRec{};
  const TFile f = OpenRegular(path, TFileAccess::Read);
  if (!f.IsOpen()) return TIonRec{};
  // More records than the buffer holds are not averaged; the rest of the run is left out.
  n = std::min(n, kRecBufLen);
  // The index is widened before multiplying, so that the offset cannot overflow 32 bits.
  const int64_t bytes =
      f.ReadAt(int64_t{index} * kRecSize, RecBuf.data(), static_cast<size_t>(n) * kRecSize);
  // Near the end of the file fewer than n records may come back. Only whole ones count, and the
  // average is taken over those.
  const int32_t k = bytes > 0 ? static_cast<int32_t>(bytes / kRecSize) : 0;
  if (k == 0) return TIonRec{};
  return AverageRecs(RecBuf.data(), k);
}

// k must be at least 1, as the sums are divided by it. The result carries the time of the last
// record, not a mean time, and the division drops the fraction: 1 and 2 average to 1.
TIonRec AverageRecs(const TIonRec* recs, int32_t k) {
  TIonRec result;
  int32_t plus = 0;
  int32_t minus = 0;
  for (int32_t i = 0; i < k; ++i) {
    result.Time = recs[i].Time;
    plus = CheckedAdd(plus, recs[i].Plus);
    minus = CheckedAdd(minus, recs[i].Minus);
  }
  result.Plus = plus / k;
  result.Minus = minus / k;
  return result;
}

TTextValues TextValues(const TIonRec& rec) {
  // Raises Plus to at least 0 and Minus to at least 1: -5 and 0 become 0 and 1.
  return {rec.Plus < 0 ? 0 : rec.Plus, rec.Minus < 1 ? 1 : rec.Minus};
}

bool TimePlausible(double time) {
  // Comes before the conversion to an integer: 9.2e18 lies just below the 64-bit limit of about
  // 9.22e18.
  if (!std::isfinite(time) || std::fabs(time) >= 9.2e18) return false;
  const int64_t day = RoundHalfEven64(time);
  return day >= 0 && day <= 100000;
}

bool RecPlausible(const std::string& path, int32_t index) {
  // An average over one record is the record itself.
  const TIonRec r = ReadAvgRec(path, index, 1);
  return TimePlausible(r.Time) && ValuePlausible(r.Plus) && ValuePlausible(r.Minus);
}

namespace {

TFileInfo InfoOf(const std::string& path, int32_t first, int32_t last) {
  TFileInfo info;
  info.Count = last - first + 1;
  info.First = ReadAvgRec(path, first, 1);
  info.Last = ReadAvgRec(path, last, 1);
  return info;
}

}  // namespace

TFileInfo GetFileInfo(const std::string& path) {
  const int32_t n = FileRecCount(path);
  if (n <= 0) return TFileInfo{};
  return InfoOf(path, 0, n - 1);
}

TFileInfo GetCounterInfo() {
  const int32_t total = FileRecCount(CounterFile);
  // Records before CounterBase are not counted; with none beyond it the result is empty.
  const int64_t d = int64_t{total} - CounterBase;
  if (d <= 0) return TFileInfo{};
  // Only the two end records are checked, the ones InfoOf will report; those between them are not
  // looked at.
  if (!RecPlausible(CounterFile, CounterBase) || !RecPlausible(CounterFile, total - 1))
    return TFileInfo{};
  return InfoOf(CounterFile, CounterBase, total - 1);
}

void AppendCounterRec(const TIonRec& rec) {
  const TFile f = OpenRegular(CounterFile, TFileAccess::Append);
  if (!f.IsOpen()) return;
  // Taken before writing, as the length to return to if the write breaks off.
  const int64_t before = f.Size();
  // With the old size unknown there is nothing to cut back to.
  if (f.WriteAll(&rec, sizeof rec) || before < 0) return;
  // A partial record would spoil the whole log from here on: cut it back.
  f.Truncate(before);
}
