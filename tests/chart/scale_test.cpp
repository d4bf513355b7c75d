#include "chart/scale.h"

#include <limits>

#include "chart_fixture.h"

namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

class ScaleTest : public ChartTest {
 protected:
  void SetUp() override {
    ChartTest::SetUp();
    Field->ScaleTop = 21;  // h = 206 over 210 hundredths
  }
  void SetRaw(int32_t i, int32_t p, int32_t m) {
    LinePlus->Pts[i].y = p;
    LineMinus->Pts[i].y = m;
  }
};

struct ScaleCase {
  int32_t scaleTop, offset, p, m;
  int32_t plusRow, minusRow, ratioRow;
};

TEST_F(ScaleTest, Rows) {
  const ScaleCase cases[] = {
      {21, 0, 105, 210, 105, 2, 159},   // full scale lands on PlotTop
      {21, 0, 300, -5, -86, 208, 5},    // above the frame; below zero on PlotBottom
      {21, 0, 200, 100, 12, 110, 56},   // r = 0.5
      {21, 0, 100, 200, 110, 12, 159},  // r = 1.5
      {21, 0, 0, 0, 208, 208, 108},     // both count as 1 for the ratio
      {21, 0, 0, 500, 208, -282, 211},  // r = 1.998, below PlotBottom
      {21, 21, 21, 231, 208, 2, 201},   // the offset shifts the scale
      {0, 0, 50, 206, 158, 2, 186},     // ScaleTop 0: one pixel per hundredth
      {1, 0, kMax, 0, kMin, 208, 5},    // a row past 32 bits is clamped
      {1, 0, kMin, kMax, 208, kMin, 211},
  };
  for (const ScaleCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "P " << c.p << ", M " << c.m << ", ScaleTop " << c.scaleTop
                                    << ", ScaleOffset " << c.offset);
    Field->ScaleTop = c.scaleTop;
    Field->ScaleOffset = c.offset;
    SetRaw(7, c.p, c.m);
    ScalePoints();
    EXPECT_EQ(LinePlus->Pts[7].y, c.plusRow);
    EXPECT_EQ(LineMinus->Pts[7].y, c.minusRow);
    EXPECT_EQ(LineRatio->Pts[7].y, c.ratioRow);
  }
}

TEST_F(ScaleTest, CoversThePlotWidthAndLeavesXAlone) {
  Field->DataWidth = 10;
  LinePlus->Pts[521] = TGrPoint{1563, 105};
  SetRaw(522, 105, 105);
  ScalePoints();
  EXPECT_EQ(LinePlus->Pts[521].y, 105);
  EXPECT_EQ(LinePlus->Pts[521].x, 1563);
  EXPECT_EQ(LinePlus->Pts[522].y, 105);  // beyond W: untouched
  EXPECT_EQ(LineRatio->Pts[522].y, 0);
}

TEST_F(ScaleTest, OffsetSubtractionOverflowIsARunError) {
  Field->ScaleOffset = 21;
  SetRaw(0, kMin, 0);
  EXPECT_THROW(ScalePoints(), ERunError);
}

}  // namespace
