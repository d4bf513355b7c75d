#include "net/reading_offsets.h"

#include <gtest/gtest.h>

#include "common/ole_date.h"
#include "platform/files.h"
#include "support/zone_scope.h"
#include "temp_dir.h"

namespace {

// A reading a second through the night summer time ends in Berlin: 01:50 to
// 02:59:59 in summer time, then 02:00 to 03:10 in standard time.
constexpr int32_t kFirstPass = 70 * 60;
constexpr int32_t kSecondPass = 70 * 60 + 1;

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
    EXPECT_EQ(TReadingOffsets(outbox_).Of(i, rec), i < kFirstPass ? 7200 : 3600) << i;
  }
}

TEST_F(ReadingOffsets, InOrderAndInterleavedTheSame) {
  TReadingOffsets offsets(outbox_);
  for (int32_t i = kFirstPass - 5; i < kFirstPass + 5; ++i) {
    const int32_t again = i - kFirstPass + 100;  // answers to a request beside it
    EXPECT_EQ(offsets.Of(again, {Second(again), again, again}), 7200);
    EXPECT_EQ(offsets.Of(i, {Second(i), i, i}), i < kFirstPass ? 7200 : 3600) << i;
  }
}

}  // namespace
