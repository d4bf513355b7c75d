// Per-minute and per-hour summaries beside each month log (Ions_2026-12.min,
// Ions_2026-12.hour), so that a chart of any period reads about a screen of
// values. A summary file is a cache of the web side: made from the log when
// missing, appended to as the log grows, made anew when it no longer fits
// the log. The log itself is only read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/ion_rec.h"

// The extremes and sums of the readings in one bucket of time. On disk as
// it lies in memory, 72 bytes, in the order of the log.
struct TBucket {
  int64_t Start = 0;  // local ms
  int64_t End = 0;    // the log's record count after the bucket's last record
  int32_t Count = 0;
  int32_t PlusMin = 0;
  int32_t PlusMax = 0;
  int32_t MinusMin = 0;
  int32_t MinusMax = 0;
  int32_t Reserved = 0;
  double RatioMin = 0;
  double RatioMax = 0;
  int64_t PlusSum = 0;
  int64_t MinusSum = 0;

  void Add(const TIonRec& rec);
  void Merge(const TBucket& b);
};
static_assert(sizeof(TBucket) == 72);

// Ion+ as a percentage of Ion-, as the program shows it.
double RatioOf(const TIonRec& rec);

enum class TLevel { Minute, Hour };
int64_t LevelWidthMs(TLevel level);

// The buckets of a log from from (local ms) on, before to; the bucket not
// yet closed by a later reading comes from the log itself. The summary file
// is brought up to date first where it can be written.
std::vector<TBucket> SummaryBuckets(const std::string& dat, TLevel level, int64_t from, int64_t to);
