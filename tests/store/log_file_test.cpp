/*
 * Checks reading and appending of log files made of fixed 16-byte records. Reads are given a path
 * and treat a file that cannot be opened as one without records, while the counter functions work
 * on the current log and report just the records after CounterBase. That base is shared state,
 * which the fixture sets to 0 around each test.
 */
#include <cmath>
#include <filesystem>

#include "log_file_fixture.h"

namespace {

// A size that is not a multiple of 16 makes the whole file count as empty: 17 bytes give 0
// records, not 1.
TEST_F(LogFile, OnlyWholeRecordsCount) {
  const struct {
    int bytes;
    int32_t count;
  } cases[] = {{0, 0}, {15, 0}, {16, 1}, {17, 0}, {32, 2}, {1600, 100}};
  for (const auto& c : cases) {
    WriteBytes(PathOf("f.dat"), std::string(static_cast<size_t>(c.bytes), 'x'));
    EXPECT_EQ(FileRecCount(PathOf("f.dat")), c.count) << c.bytes;
    EXPECT_EQ(GetFileInfo(PathOf("f.dat")).Count, c.count > 0 ? c.count : -1) << c.bytes;
  }
}

TEST_F(LogFile, WhatCannotBeOpenedHoldsNoRecords) {
  std::filesystem::create_directory(PathOf("folder"));
  for (const char* name : {"missing", "folder"}) ExpectNoRecords(name);
}

TEST_F(LogFile, InfoGivesFirstAndLastRecord) {
  WriteRecs(PathOf("f.dat"), {{1.0, 10, 20}, {2.0, 30, 40}});
  const TFileInfo info = GetFileInfo(PathOf("f.dat"));
  EXPECT_EQ(info.Count, 2);
  EXPECT_TRUE(Same(info.First, {1.0, 10, 20}));
  EXPECT_TRUE(Same(info.Last, {2.0, 30, 40}));
}

// The divisor is the number of records read, not the number asked for. Asking for 20000 of these 4
// sums Plus to 14 and Minus to 13, and both give 3 after division by 4.
TEST_F(LogFile, AveragedRead) {
  WriteRecs(PathOf("f.dat"), {{1.0, 1, -1}, {2.0, 2, -2}, {3.0, 2, 7}, {4.0, 9, 9}});
  const struct {
    int32_t index, n;
    TIonRec expected;
  } cases[] = {
      {0, 3, {3.0, 1, 1}},   // 5 / 3 truncated; Time of the last record read
      {0, 2, {2.0, 1, -1}},  // -3 / 2 truncated toward zero
      {3, 5, {4.0, 9, 9}},   // the last record alone
      {1, 1, {2.0, 2, -2}},
      {4, 1, {}},               // at the end
      {-1, 1, {}},              // negative index
      {0, 0, {}},               // nothing asked
      {0, 20000, {4.0, 3, 3}},  // more than the buffer holds: capped at its size
  };
  for (const auto& c : cases) {
    const TIonRec r = ReadAvgRec(PathOf("f.dat"), c.index, c.n);
    EXPECT_TRUE(Same(r, c.expected))
        << c.index << " " << c.n << ": " << r.Time << " " << r.Plus << " " << r.Minus;
  }
}

// The sum itself must fit in 32 bits; it throws here although the average would fit.
TEST_F(LogFile, SumOverflowIsARunTimeError) {
  WriteRecs(PathOf("f.dat"), {{1.0, INT32_MAX, 0}, {2.0, 1, 0}});
  EXPECT_THROW(ReadAvgRec(PathOf("f.dat"), 0, 2), ERunError);
}

// Plus and Minus may run from 0 to 999999. The time limits act as if Time were rounded to a whole
// number, ties to even, and held to 0 to 100000: -0.5 gives 0 and passes, -0.6 gives -1 and fails,
// 100001.5 gives 100002 and fails.
TEST_F(LogFile, Plausibility) {
  const struct {
    TIonRec rec;
    bool plausible;
  } cases[] = {
      {{45000.5, 999999, 0}, true},   {{45000.5, 1000000, 0}, false}, {{45000.5, -1, 0}, false},
      {{45000.5, 0, 1000000}, false}, {{100000.5, 1, 1}, true},       {{100001.5, 1, 1}, false},
      {{-0.5, 1, 1}, true},           {{-0.6, 1, 1}, false},          {{NAN, 1, 1}, false},
      {{INFINITY, 1, 1}, false},      {{1e300, 1, 1}, false},         {{}, true},
  };
  for (const auto& c : cases) {
    WriteRecs(PathOf("f.dat"), {c.rec});
    EXPECT_EQ(RecPlausible(PathOf("f.dat"), 0), c.plausible) << c.rec.Time << " " << c.rec.Plus;
  }
  // With no record to judge, the answer is yes, as for the all-zero record above.
  EXPECT_TRUE(RecPlausible(PathOf("missing.dat"), 0));
}

TEST_F(CounterLog, InfoCoversOnlyThisRun) {
  WriteSyntheticLog(CounterFile, 1000);
  // The 1000 records so far now count as an earlier run's, so there is no data until the next
  // append. The five appended then give 1005 - 1000 = 5.
  CounterBase = FileRecCount(CounterFile);
  EXPECT_EQ(GetCounterInfo().Count, -1);
  for (int32_t i = 1000; i < 1005; ++i) AppendCounterRec(SyntheticRec(i));
  const TFileInfo info = GetCounterInfo();
  EXPECT_EQ(info.Count, 5);
  EXPECT_TRUE(Same(info.First, SyntheticRec(1000)));
  EXPECT_TRUE(Same(info.Last, SyntheticRec(1004)));
}

TEST_F(CounterLog, ImplausibleEndsGiveNoData) {
  AppendCounterRec({45000.0, 5, 5});
  AppendCounterRec({45000.0, -5, 5});
  EXPECT_EQ(GetCounterInfo().Count, -1);
  // Only the first and last records are judged: with a good one at the end, the bad one in the
  // middle is counted too.
  AppendCounterRec({45000.0, 5, 5});
  EXPECT_EQ(GetCounterInfo().Count, 3);
}

TEST_F(CounterLog, ShorterThanAtStartGivesNoData) {
  WriteSyntheticLog(CounterFile, 10);
  // 10 records less a base of 20 would be a negative count, which is reported as no data.
  CounterBase = 20;
  EXPECT_EQ(GetCounterInfo().Count, -1);
}

TEST_F(CounterLog, AppendDropsTheRecordWhenTheLogIsGone) {
  std::filesystem::remove(CounterFile);
  // An append does not create the log anew; the record is lost without an error.
  AppendCounterRec({45000.0, 1, 2});
  EXPECT_FALSE(std::filesystem::exists(CounterFile));
}

}  // namespace
