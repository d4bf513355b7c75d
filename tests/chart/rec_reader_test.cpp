/*
 * Checks that TRecReader, which is kept for many reads of one file, gives the same averaged
 * records as the free function ReadAvgRec, which is handed the path each time. The special cases
 * are a missing file, an incomplete last record and a sum that overflows.
 */
#include "chart/rec_reader.h"

#include <limits>

#include "chart_fixture.h"

namespace {

using RecReaderTest = ChartTest;

// Compares exactly, without a tolerance: both ways of reading must agree to the last bit of the
// time.
void ExpectSame(const TIonRec& got, const TIonRec& want) {
  EXPECT_EQ(got.Time, want.Time);
  EXPECT_EQ(got.Plus, want.Plus);
  EXPECT_EQ(got.Minus, want.Minus);
}

// One reader, asked in the order a redraw or a caller could ask, answers as
// a fresh ReadAvgRec for every single read.
TEST_F(RecReaderTest, AnswersAsReadAvgRec) {
  const std::string path = Path("log.dat");
  WriteSyntheticLog(path, 25000);
  TRecReader reader(path);
  // The order matters, since the reader lives through all of them: reads that follow on, overlap,
  // jump back and cross the end at 25000, with negative indexes and counts of zero or less in
  // between.
  const std::pair<int32_t, int32_t> reads[] = {
      {0, 1},     {1, 100},   {101, 100}, {9990, 100},    {10090, 5}, {24998, 5},
      {24999, 1}, {25000, 1}, {30000, 3}, {-1, 5},        {5, 0},     {5, -2},
      {100, 1},   {0, 10001}, {3, 12000}, {20000, 10001}, {24000, 1}, {24999, 100}};
  for (auto [index, n] : reads) {
    SCOPED_TRACE(testing::Message() << "index " << index << ", n " << n);
    ExpectSame(reader.ReadAvgRec(index, n), ReadAvgRec(path, index, n));
  }
}

TEST_F(RecReaderTest, FileThatCannotBeOpenedGivesZeroRecords) {
  TRecReader reader(Path("missing.dat"));
  ExpectSame(reader.ReadAvgRec(0, 1), TIonRec{});
}

TEST_F(RecReaderTest, TrailingPieceIsIgnored) {
  const std::string path = Path("odd.dat");
  WriteSyntheticLog(path, 3, 7);
  TRecReader reader(path);
  ExpectSame(reader.ReadAvgRec(1, 5), ReadAvgRec(path, 1, 5));
  // Index 3 is where the incomplete piece begins, after the whole records 0 to 2.
  ExpectSame(reader.ReadAvgRec(3, 1), TIonRec{});
}

TEST_F(RecReaderTest, OverflowingSumIsARunError) {
  const int32_t big = std::numeric_limits<int32_t>::max();
  WriteRecs(Path("big.dat"), {TIonRec{1.0, big, 0}, TIonRec{2.0, 1, 0}});
  TRecReader reader(Path("big.dat"));
  // The largest value is fine by itself; only adding the next record's 1 leaves the 32-bit range.
  EXPECT_EQ(reader.ReadAvgRec(0, 1).Plus, big);
  EXPECT_THROW(reader.ReadAvgRec(0, 2), ERunError);
}

}  // namespace
