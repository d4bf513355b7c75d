/*
 * Checks the texts and the cursor shape that PointReadout returns for a mouse position over the
 * chart. Nothing is drawn or loaded here: the tests write records straight into Field->Points and
 * then ask for a position. The image starts at x = 16, y = 24, and the point's index is (x - 16) /
 * PixStep.
 */
#include "chart/readout.h"

#include <cmath>
#include <limits>

#include "chart_fixture.h"
#include "common/ole_date.h"

namespace {

class ReadoutTest : public ChartTest {
 protected:
  void SetUp() override {
    ChartTest::SetUp();
    // No redraw runs in these tests to work out the point width and averaging, so both are set by
    // hand to one pixel and one record.
    Field->PixStep = 1;
    Field->AvgCount = 1;
  }
  static void ExpectNoData(const TReadout& r) {
    EXPECT_EQ(r.Cursor, crCross);
    EXPECT_TRUE(r.Changed);
    EXPECT_EQ(r.eDate, "No data");
    EXPECT_EQ(r.eplus, "");
    EXPECT_EQ(r.eminus, "");
    EXPECT_EQ(r.eprocent, "");
    EXPECT_EQ(r.etime, "");
  }
  const double kWhen = EncodeOleDate({2024, 3, 5, 14, 7, 9, 0});
};

TEST_F(ReadoutTest, LeftOfOrAboveTheImageOnlySetsTheArrow) {
  // Point 0 holds data, so the arrow can only come from the position: 15 is one column left of the
  // image and 23 one row above it.
  Field->Points[0] = TIonRec{kWhen, 1, 1};
  for (auto [x, y] : {std::pair{15, 100}, {100, 23}, {-5, -5}}) {
    const TReadout r = PointReadout(x, y, fs_);
    EXPECT_EQ(r.Cursor, crArrow);
    EXPECT_FALSE(r.Changed);
  }
}

TEST_F(ReadoutTest, ValuesOfThePointUnderTheCursor) {
  Field->Points[4] = TIonRec{kWhen, 12345, 6789};
  const TReadout r = PointReadout(16 + 4, 24, fs_);
  EXPECT_EQ(r.Cursor, crCross);
  EXPECT_TRUE(r.Changed);
  // Counts are shown in hundredths; the ratio is 12345 / 6789 = 1.818, rounded to two decimals.
  EXPECT_EQ(r.eplus, "123,45");
  EXPECT_EQ(r.eminus, "67,89");
  EXPECT_EQ(r.eprocent, "1,82");
  EXPECT_EQ(r.eDate, "05.03.2024");
  EXPECT_EQ(r.etime, "14:07:09");
}

TEST_F(ReadoutTest, Ratio) {
  struct Case {
    int32_t plus, minus;
    const char* text;
  };
  // A Minus of zero or below gives INF, while a negative Plus keeps its sign.
  for (const Case& c : {Case{12345, 0, "INF"}, Case{150, 100, "1,50"}, Case{5, -3, "INF"},
                        Case{-150, 100, "-1,50"}}) {
    Field->Points[0] = TIonRec{kWhen, c.plus, c.minus};
    EXPECT_EQ(PointReadout(16, 30, fs_).eprocent, c.text) << c.plus << "/" << c.minus;
  }
}

TEST_F(ReadoutTest, ColumnsOfWidePoints) {
  Field->PixStep = 3;
  Field->Points[0] = TIonRec{kWhen, 100, 100};
  Field->Points[1] = TIonRec{kWhen, 200, 100};
  // Columns 16 to 18 give (x - 16) / 3 = 0, and 19 is the first column of point 1.
  for (int x : {16, 17, 18}) EXPECT_EQ(PointReadout(x, 30, fs_).eplus, "1") << x;
  EXPECT_EQ(PointReadout(19, 30, fs_).eplus, "2");
}

TEST_F(ReadoutTest, NoData) {
  Field->FirstPoint = 10;
  Field->Points[9] = TIonRec{kWhen, 1, 1};  // before FirstPoint
  Field->Points[10] = TIonRec{0.0, 1, 1};   // past the end of the source
  ExpectNoData(PointReadout(16 + 9, 30, fs_));
  ExpectNoData(PointReadout(16 + 10, 30, fs_));
  ExpectNoData(PointReadout(16 + 10001, 30, fs_));  // beyond the point array
}

TEST_F(ReadoutTest, ForeignValuesNeverFail) {
  for (double t : {std::nan(""), std::numeric_limits<double>::infinity(), 1e300, -1e300}) {
    Field->Points[0] =
        TIonRec{t, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
    // Only the date's presence is checked for such times; the counts at both ends of the 32-bit
    // range must still be exact.
    const TReadout r = PointReadout(16, 30, fs_);
    EXPECT_EQ(r.eplus, "-21474836,48");
    EXPECT_EQ(r.eminus, "21474836,47");
    EXPECT_FALSE(r.eDate.empty());
  }
}

}  // namespace
