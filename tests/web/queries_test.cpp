// Columns, summaries, ranges and downloads of one station's month logs.
#include "web/queries.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif
#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "station_fixture.h"
#include "temp_dir.h"
#include "web/month_logs.h"

namespace {

// The readings over all columns: a total equal to the number of records shows that none was lost
// or counted twice overall.
int64_t Total(const TColumns& c) {
  int64_t n = 0;
  for (const TBucket& b : c.Cells) n += b.Count;
  return n;
}

// Calls next until it returns false and joins the pieces; whatever is in piece at that last call
// is not added.
std::string All(std::function<bool(std::string&)> next) {
  std::string all;
  std::string piece;
  while (next(piece)) all += piece;
  return all;
}

class Queries : public ::testing::Test {
 protected:
  Queries() : station_(dir_.Path(), "lab-1") {}
  std::string Dir() const { return station_.Dir(); }

  // Declared before the station, which is built from its path.
  TempDir dir_;
  TStationFolder station_;
};

TEST_F(Queries, EveryLevelCountsEveryReadingAcrossTheMonthsAndKeepsAGapEmpty) {
  // Two days over the turn of the month at one reading in 10 s, with an
  // outage of the first three hours of December.
  station_.AppendRun(kNov30, kNov30 + kDayMs, 10000);
  station_.AppendRun(kNov30 + kDayMs + 3 * kHourMs, kNov30 + 2 * kDayMs, 10000);
  // One reading in 10 s makes 8640 a day and 360 an hour, so the outage takes 1080 and 16200
  // remain.
  const int64_t expected = 8640 + 8640 - 3 * 360;
  struct Case {
    int columns;  // 2 days in these: hour, minute and record level
    int64_t gapColumn;
  };
  // The columns are 2 hours, 3 minutes and 30 seconds wide. Column 12 starts at 24 h, right at the
  // turn of the month; columns 490 and 2940 both start at 24.5 h. All lie inside the outage, which
  // lasts from 24 h to 27 h.
  for (const Case c : {Case{24, 12}, Case{960, 490}, Case{2880 * 2, 2880 + 60}}) {
    const TColumns got = ColumnsOf(Dir(), kNov30, kNov30 + 2 * kDayMs, c.columns);
    ASSERT_EQ(got.Cells.size(), static_cast<size_t>(c.columns));
    EXPECT_EQ(Total(got), expected) << c.columns;
    EXPECT_EQ(got.Cells[static_cast<size_t>(c.gapColumn)].Count, 0) << c.columns;
    EXPECT_EQ(got.T[1] - got.T[0], 2 * kDayMs / c.columns);
  }
  EXPECT_TRUE(FileExists(Dir() + "Ions_2026-11.hour"));
  EXPECT_TRUE(FileExists(Dir() + "Ions_2026-12.min"));
}

TEST_F(Queries, ASingleSpikeShowsAtTheCoarsestLevel) {
  station_.AppendRun(kNov30, kNov30 + 5 * kHourMs, 1000);
  // The spike falls exactly on the border between the two 5-hour columns and must count in the
  // second, as a column includes its start and not its end. The run after it begins a second
  // later.
  station_.Append({RecAt(kNov30 + 5 * kHourMs, 987654, -5)});
  station_.AppendRun(kNov30 + 5 * kHourMs + 1000, kNov30 + 10 * kHourMs, 1000);
  const TColumns c = ColumnsOf(Dir(), kNov30, kNov30 + 10 * kHourMs, 2);
  EXPECT_EQ(c.Cells[1].PlusMax, 987654);
  EXPECT_EQ(c.Cells[1].MinusMin, -5);
  EXPECT_EQ(c.Cells[0].PlusMax, 1499);
  // Ion- below 0.01 counts as 0.01 in the ratio.
  EXPECT_DOUBLE_EQ(c.Cells[1].RatioMax, 987654 * 100.0);
}

TEST_F(Queries, SummariesFollowTheGrowingLogAndAgreeWithOnesMadeAnew) {
  station_.AppendRun(kNov30, kNov30 + 3 * kHourMs, 5000);
  const int64_t to = kNov30 + 6 * kHourMs;
  // Called for its side effect: it leaves a summary of the first three hours, which the next query
  // has to extend after the log has grown.
  ColumnsOf(Dir(), kNov30, to, 6);
  station_.AppendRun(kNov30 + 3 * kHourMs, to, 5000);
  const TColumns grown = ColumnsOf(Dir(), kNov30, to, 6);
  // Without the summary file the last query must build it again from the log, which gives the
  // values to compare with.
  RemoveFile(Dir() + "Ions_2026-11.hour");
  const TColumns fresh = ColumnsOf(Dir(), kNov30, to, 6);
  // One reading in 5 s makes 720 an hour.
  ASSERT_EQ(Total(grown), 6 * 720);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(grown.Cells[i].Count, fresh.Cells[i].Count);
    EXPECT_EQ(grown.Cells[i].PlusSum, fresh.Cells[i].PlusSum);
    EXPECT_EQ(grown.Cells[i].PlusMax, fresh.Cells[i].PlusMax);
  }
}

TEST_F(Queries, ADamagedOrStaleSummaryIsMadeAnew) {
  const std::string hour = Dir() + "Ions_2026-11.hour";
  const int64_t to = kNov30 + 4 * kHourMs;
  struct Case {
    const char* what;
    std::function<void()> damage;
  };
  const Case cases[] = {
      {"torn last bucket",
       [&] {
         TFile f = OpenRegular(hour, TFileAccess::ReadWrite);
         f.Truncate(f.Size() - 10);
       }},
      {"a few bytes more", [&] { std::ofstream(hour, std::ios::app) << "xyz"; }},
      {"zeros of a power cut",
       [&] { std::ofstream(hour, std::ios::app) << std::string(144, '\0'); }},
      {"the log cut back",
       [&] {
         TFile log = OpenRegular(Dir() + "Ions_2026-11.dat", TFileAccess::ReadWrite);
         // Dividing and multiplying by the record size keeps whole records, so the log itself
         // stays well formed: 1440 records become 720, and only the summary is out of step.
         log.Truncate(log.Size() / 2 / kRecSize * kRecSize);
       }},
  };
  for (const Case& c : cases) {
    station_.AppendRun(kNov30, to, 10000);
    ColumnsOf(Dir(), kNov30, to, 4);
    c.damage();
    const TRecReader log(Dir() + "Ions_2026-11.dat");
    // The expected count is read from the log after the damage, so the same check fits the row
    // that shortens the log, with 720, and the others, with 1440.
    EXPECT_EQ(Total(ColumnsOf(Dir(), kNov30, to, 4)), log.Count()) << c.what;
    // Each row starts from an empty folder; otherwise the next run would be appended to this row's
    // log.
    RemoveFile(Dir() + "Ions_2026-11.dat");
    RemoveFile(Dir() + "Ions_2026-11.seq");
    RemoveFile(hour);
  }
}

#ifndef _WIN32
// Root writes anywhere; scripts/test-unprivileged runs this as a user. A
// folder's read-only mark stops no one on Windows.
TEST_F(Queries, AFolderThePageMayNotWriteIsChartedWithoutSummaries) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write into any folder";
  station_.AppendRun(kNov30, kNov30 + 3 * kHourMs, 10000);
  // Read and execute still let the logs be listed and opened, but no summary can be created.
  std::filesystem::permissions(
      Dir(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  const TColumns c = ColumnsOf(Dir(), kNov30, kNov30 + 3 * kHourMs, 3);
  // The rights are given back before the checks, so that the temporary folder can be cleared
  // whatever they find.
  std::filesystem::permissions(Dir(), std::filesystem::perms::owner_all);
  EXPECT_EQ(Total(c), 3 * 360);
  EXPECT_EQ(c.Cells[2].Count, 360);
  EXPECT_FALSE(FileExists(Dir() + "Ions_2026-11.hour"));
}
#endif

TEST_F(Queries, TheRangeAndTheSparkOfTheLastDay) {
  // A folder without logs has no range, as opposed to a range with a count of 0.
  EXPECT_FALSE(RangeOf(Dir()));
  station_.AppendRun(kNov30 + 12 * kHourMs, kNov30 + 36 * kHourMs, kMinuteMs);
  const auto range = RangeOf(Dir());
  ASSERT_TRUE(range);
  EXPECT_EQ(range->First, kNov30 + 12 * kHourMs);
  EXPECT_EQ(range->Last, kNov30 + 36 * kHourMs - kMinuteMs);
  EXPECT_EQ(range->Count, 24 * 60);
  // The day before this moment starts 1 ms after 12:00, so the first expected quarter hour is
  // 12:15 and not 12:00.
  const std::string spark = SparkJson(Dir(), kNov30 + 36 * kHourMs + 1);
  EXPECT_NE(spark.find("\"t\":[" + std::to_string(kNov30 + 12 * kHourMs + 15 * kMinuteMs) + ","),
            std::string::npos)
      << spark;
  EXPECT_NE(spark.find("\"plus\":["), std::string::npos);
}

TEST_F(Queries, SeriesJsonHasEveryArrayAndNullsForEmptyColumns) {
  station_.Append({RecAt(kNov30, 1464, 1256)});
  const std::string json =
      SeriesJson("lab-1", "+01:00", ColumnsOf(Dir(), kNov30, kNov30 + 2 * kMinuteMs, 2));
  // Two columns of a minute each: the only reading falls in the first, so the second has null in
  // the value arrays but 0 in count. The times are the log's own and are not shifted by the
  // offset, which is only passed along.
  EXPECT_EQ(json,
            "{\"station\":\"lab-1\",\"offset\":\"+01:00\",\"from\":1795996800000,\"to\":"
            "1795996920000,\"columns\":2,\"t\":[1795996800000,1795996860000],\"plus_min\":[14.64,"
            "null],\"plus_max\":[14.64,null],\"minus_min\":[12.56,null],\"minus_max\":[12.56,null],"
            "\"ratio_min\":[116.56,null],\"ratio_max\":[116.56,null],\"count\":[1,0]}");
}

TEST_F(Queries, ADownloadIsTheLogsRecordForRecordInThePeriod) {
  station_.AppendRun(kNov30 + kDayMs - kHourMs, kNov30 + kDayMs + kHourMs, 1000);
  const int64_t from = kNov30 + kDayMs - 10 * kMinuteMs;
  const int64_t to = kNov30 + kDayMs + 10 * kMinuteMs;
  const std::string dat = All(DownloadPieces(Dir(), "lab-1", 60, from, to, TDownloadFormat::Dat));
  // Twenty minutes at a reading a second, ten from each side of midnight; the end of the period is
  // exclusive.
  ASSERT_EQ(dat.size(), 1200u * kRecSize);
  const std::string nov = ReadBytes(Dir() + "Ions_2026-11.dat");
  const std::string dec = ReadBytes(Dir() + "Ions_2026-12.dat");
  EXPECT_EQ(dat, nov.substr(nov.size() - 600 * kRecSize) + dec.substr(0, 600 * kRecSize));
  const std::string csv = All(DownloadPieces(Dir(), "lab-1", 60, from, to, TDownloadFormat::Csv));
  EXPECT_EQ(csv.substr(0, csv.find('\n') + 1), "station,time,seq,ion_plus,ion_minus,ratio\r\n");
  // The run began at 23:00 with number 0, so 23:50:00 is number 3000. Numbering goes on into the
  // December file, where 00:09:59 is 4199, the last record before the end. The 60 passed above is
  // the offset in minutes, written as +01:00.
  EXPECT_NE(csv.find("\r\nlab-1,2026-11-30T23:50:00.000+01:00,3000,"), std::string::npos);
  EXPECT_NE(csv.find("\r\nlab-1,2026-12-01T00:09:59.000+01:00,4199,"), std::string::npos);
  // The heading and 1200 records, each ended by a line break.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1201);
}

}  // namespace
