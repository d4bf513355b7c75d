// The measurement record and the operations on log files. Every operation
// opens its file, works and closes it; failures show only in the results.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/checked.h"

static_assert(std::endian::native == std::endian::little,
              "log files are little-endian and written as they lie in memory");

struct TIonRec {
  double Time = 0.0;  // OLE date, local time
  int32_t Plus = 0;   // hundredths of th/cm3
  int32_t Minus = 0;  // hundredths of th/cm3
};
static_assert(sizeof(TIonRec) == 16);
static_assert(offsetof(TIonRec, Plus) == 8 && offsetof(TIonRec, Minus) == 12);

struct TFileInfo {
  int32_t Count = -1;  // -1: no usable data
  TIonRec First;
  TIonRec Last;
};

constexpr int32_t kRecSize = 16;
constexpr int32_t kRecBufLen = 10001;

// Scratch buffer of the averaged read; also the chunk of the tail copy.
extern TCheckedArray<TIonRec, 0, kRecBufLen - 1> RecBuf;

int32_t FileRecCount(const std::string& path);
TIonRec ReadAvgRec(const std::string& path, int32_t index, int32_t n);
// The record with the Time of the last of the k records (k >= 1) and the
// truncated means of their Plus and Minus; the sums are checked.
TIonRec AverageRecs(const TIonRec* recs, int32_t k);
bool RecPlausible(const std::string& path, int32_t index);
// The concentrations as the text table shows them: Plus below 0 counts as
// 0 and Minus below 1 as 1, so that their ratio is always defined.
struct TTextValues {
  int32_t P;
  int32_t M;
};
TTextValues TextValues(const TIonRec& rec);
// The time test of RecPlausible: rounded to whole days, 0..100000.
bool TimePlausible(double time);
TFileInfo GetFileInfo(const std::string& path);
// The records of the counter log from CounterBase on.
TFileInfo GetCounterInfo();
void AppendCounterRec(const TIonRec& rec);
