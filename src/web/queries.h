// What the page asks of one station's logs, in local milliseconds (see
// month_logs.h): at most two values per column whatever the period, so a
// spike never falls between columns.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "web/summary.h"

struct TColumns {
  int64_t From = 0;
  int64_t To = 0;
  std::vector<int64_t> T;  // each column's start
  // Empty columns have Count 0.
  std::vector<TBucket> Cells;
};

// [from, to) in columns equal columns; dir ends in '/'. Reads the records
// themselves when a column is shorter than a minute, else the summaries of
// the coarsest level that fits a column; a column then takes the buckets
// that start in it (the first also one that began before from).
TColumns ColumnsOf(const std::string& dir, int64_t from, int64_t to, int columns);
std::string SeriesJson(const std::string& station, const std::string& offset, const TColumns& c);
// The last 24 hours before now (local ms) in 96 columns of their means.
std::string SparkJson(const std::string& dir, int64_t nowLocal);

struct TRangeOf {
  int64_t First = 0;
  int64_t Last = 0;
  int64_t Count = 0;
};
std::optional<TRangeOf> RangeOf(const std::string& dir);

enum class TDownloadFormat { Csv, Dat };
// The records of [from, to), in the order of the logs, in pieces of about
// a megabyte: next(piece) gives false once everything is given.
std::function<bool(std::string&)> DownloadPieces(const std::string& dir, const std::string& station,
                                                 int offsetMinutes, int64_t from, int64_t to,
                                                 TDownloadFormat format);
// "2026-12-17T20:01:02.000+01:00"
std::string IsoTime(int64_t localMs, const std::string& offset);
