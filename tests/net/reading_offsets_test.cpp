#include "net/reading_offsets.h"

#include <gtest/gtest.h>

#include "common/ole_date.h"
#include "platform/files.h"
#include "store/store_fixture.h"
#include "support/zone_scope.h"
#include "temp_dir.h"

namespace {

// A reading a second through the night summer time ends in Berlin: 01:50 to
// 02:59:59 in summer time, then 02:00 to 03:10 in standard time.
constexpr int32_t kFirstPass = 70 * 60;
constexpr int32_t kSecondPass = 70 * 60 + 1;

// The log's readings are the history of the series publishing starts: the
// next one logged gets seq 0.
int64_t SeqOf(int32_t i) {
  return int64_t{i} - (kFirstPass + kSecondPass);
}

double Second(int32_t i) {
  const double start = EncodeOleDate({2026, 10, 25, 1, 50, 0, 0});
  const int32_t clock = i < kFirstPass ? i : i - kFirstPass + 10 * 60;
  return start + clock / 86400.0;
}

class ReadingOffsets : public ::testing::Test {
 protected:
  ReadingOffsets() : zone_("Europe/Berlin") {}

  void SetUp() override {
    EnsureDirectory(Data());
    std::vector<TIonRec> night;
    for (int32_t i = 0; i < kFirstPass + kSecondPass; ++i) night.push_back({Second(i), i, i});
    WriteRecs(Data() + "/Ions.dat", night);
    ASSERT_EQ(outbox_.Open(), TOutboxOpen::Ready) << outbox_.Problem();
  }

  std::string Data() const { return dir_.Path() + "DATA"; }

  const ZoneScope zone_;
  TempDir dir_;
  TOutbox outbox_{Data()};
};

// Each reading asked for alone, as a resend asks, looks back over the
// readings before it, more than one read holds.
TEST_F(ReadingOffsets, EachReadingAloneHasTheOffsetOfItsPass) {
  for (int32_t i = 0; i < kFirstPass + kSecondPass; i += i % 1000 < 3 ? 1 : 97) {
    const TIonRec rec{Second(i), i, i};
    EXPECT_EQ(TReadingOffsets(outbox_).Of(SeqOf(i), rec), i < kFirstPass ? 7200 : 3600) << i;
  }
}

TEST_F(ReadingOffsets, InOrderAndInterleavedTheSame) {
  TReadingOffsets offsets(outbox_);
  for (int32_t i = kFirstPass - 5; i < kFirstPass + 5; ++i) {
    const int32_t again = i - kFirstPass + 100;  // answers to a request beside it
    EXPECT_EQ(offsets.Of(SeqOf(again), {Second(again), again, again}), 7200);
    EXPECT_EQ(offsets.Of(SeqOf(i), {Second(i), i, i}), i < kFirstPass ? 7200 : 3600) << i;
  }
}

// A reading a second, its local time as the clock showed it, around the
// night summer time ends: the archives the start-up trim made end in the
// second pass, so that the readings of the log after them tell their pass
// only from the archive.
class ReadingOffsetsAcrossATrim : public Store {
 protected:
  static constexpr int32_t kCount = 1000001;
  static constexpr int64_t kEdge = 200000;  // the archives' last seq

  ReadingOffsetsAcrossATrim() : zone_("Europe/Berlin") {}

  void SetUp() override {
    Store::SetUp();
    fs::create_directory(Data());
    std::vector<TIonRec> recs(kCount);
    for (int32_t i = 0; i < kCount; ++i) recs[size_t(i)] = {Local(i).Time, i, i};
    WriteRecs(Log(), recs);
    ASSERT_EQ(TOutbox(Data()).Open(), TOutboxOpen::Ready);
    BeforeCounterTrim = [](const TCounterTrim& t) { return OutboxBeforeTrim(DataDir, t); };
    InitStoreIn(dir_.Path());
    BeforeCounterTrim = nullptr;
    ASSERT_EQ(FileRecCount(Log()), 800000);
  }

  // 2026-10-25 01:10 UTC, 02:10 of the second pass, is the archives' last.
  static TLocalStamp Local(int32_t i) {
    const time_t utc = 1792890600 - kEdge + i;
    std::tm t{};
    localtime_r(&utc, &t);
    return {EncodeOleDate(
                {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, 0}),
            t.tm_gmtoff};
  }

  const ZoneScope zone_;
};

TEST_F(ReadingOffsetsAcrossATrim, ArchivesAndTheLogAreReadAsOne) {
  TOutbox box(Data().substr(0, Data().size() - 1));
  ASSERT_EQ(box.Open(), TOutboxOpen::Ready) << box.Problem();
  ASSERT_EQ(Rfc3339Text(Local(kEdge).Time, Local(kEdge).Offset), "2026-10-25T02:10:00.000+01:00");
  for (int32_t i = kEdge - 2000; i < kEdge + 6000; i += 37) {
    const TLocalStamp truth = Local(i);
    // The log was history when publishing began: seq 0 is the next reading.
    EXPECT_EQ(TReadingOffsets(box).Of(i - kCount, {truth.Time, i, i}), truth.Offset) << i;
  }
}

}  // namespace
