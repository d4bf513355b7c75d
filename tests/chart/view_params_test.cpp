/*
 * Feeds scroll bar positions to SetViewParams and checks both of its results: the view fields it
 * stores in Field and the label texts it returns. Field is also an input, since HorzGrid decides
 * whether there is a grid text. Default bars give the starting view, so most tests move just the
 * bars they are about. Decimal commas in the labels come from the format settings passed in.
 */
#include "chart/view_params.h"

#include "chart_fixture.h"

namespace {

using ViewParamsTest = ChartTest;

TEST_F(ViewParamsTest, DesignPositions) {
  Field->HorzGrid = true;
  const TChartLabels t = SetViewParams(TScrollBars{}, fs_);
  EXPECT_EQ(Field->PixStep, 1);
  EXPECT_EQ(Field->AvgCount, 1);
  EXPECT_EQ(Field->FilePos, 1.0);
  EXPECT_EQ(Field->ScaleTop, 21);
  EXPECT_EQ(Field->ScaleOffset, 0);
  EXPECT_EQ(t.etop, "Top 2,1 (th/cm3)");
  EXPECT_EQ(t.ebottom, "Offset 0 (th/cm3)");
  EXPECT_EQ(t.sbbHint, t.ebottom);
  EXPECT_EQ(t.eleft, "Scale 1:1");
  EXPECT_EQ(t.eright, "Center 100");
  EXPECT_EQ(t.lVert, "0,21 th/grid");
  EXPECT_EQ(t.sbTHint, "Top 2,1 (th/cm3)\n0,21 th/grid");
}

TEST_F(ViewParamsTest, WithoutHorizontalGridTheGridTextIsEmpty) {
  const TChartLabels t = SetViewParams(TScrollBars{}, fs_);
  EXPECT_EQ(t.lVert, "");
  // The line break stays even when no grid text follows it.
  EXPECT_EQ(t.sbTHint, "Top 2,1 (th/cm3)\n");
}

// Positions below 1 widen the points, with PixStep = 1 - position, so -9 gives 10. Positions from
// 1 up average that many records per point. Positions 0 and 1 therefore both mean 1:1.
TEST_F(ViewParamsTest, HorizontalZoom) {
  struct Case {
    int32_t pos, pixStep, avgCount;
    const char* label;
  };
  for (const Case& c : {Case{-9, 10, 1, "Scale 10:1"}, Case{0, 1, 1, "Scale 1:1"},
                        Case{1, 1, 1, "Scale 1:1"}, Case{100, 1, 100, "Scale 1:100"}}) {
    TScrollBars bars;
    bars.sbL.Position = c.pos;
    const TChartLabels t = SetViewParams(bars, fs_);
    EXPECT_EQ(Field->PixStep, c.pixStep) << c.pos;
    EXPECT_EQ(Field->AvgCount, c.avgCount) << c.pos;
    EXPECT_EQ(t.eleft, c.label);
  }
}

// The bar counts ten-thousandths of the file: 2500 is stored as 0.25 and shown as 25 percent.
TEST_F(ViewParamsTest, FilePosition) {
  TScrollBars bars;
  bars.sbr.Position = 2500;
  const TChartLabels t = SetViewParams(bars, fs_);
  EXPECT_EQ(Field->FilePos, 0.25);
  EXPECT_EQ(t.eright, "Center 25");
}

TEST_F(ViewParamsTest, FullScaleKnees) {
  struct Case {
    int32_t v, scaleTop;
  };
  // The pairs sit on both sides of each knee, at 200, 400 and 800. The step per unit of v is 1,
  // then 10, 100 and 1000: 400 gives 200 + 200 * 10 = 2200.
  for (const Case& c : {Case{1, 1}, Case{200, 200}, Case{201, 210}, Case{400, 2200},
                        Case{401, 2300}, Case{800, 42200}, Case{801, 5000}, Case{1000, 204000}}) {
    TScrollBars bars;
    // The bar runs backwards: its Max means v = 1.
    bars.sbT.Position = bars.sbT.Max - c.v + 1;
    SetViewParams(bars, fs_);
    EXPECT_EQ(Field->ScaleTop, c.scaleTop) << "v = " << c.v;
  }
}

// The offset is ScaleTop * (99 - sbb) / 100. With sbb at 98, ScaleTop 50 gives 0.5, which rounds
// to 0, and 150 gives 1.5, which rounds to 2. The label shows it divided by 1000.
TEST_F(ViewParamsTest, OffsetRoundsHalvesToEven) {
  struct Case {
    int32_t v, sbb, offset;
    const char* label;
  };
  for (const Case& c :
       {Case{21, 0, 21, "Offset 0,021 (th/cm3)"}, Case{50, 98, 0, "Offset 0 (th/cm3)"},
        Case{150, 98, 2, "Offset 0,002 (th/cm3)"},
        Case{1000, 0, 201960, "Offset 201,96 (th/cm3)"}}) {
    TScrollBars bars;
    bars.sbT.Position = bars.sbT.Max - c.v + 1;
    bars.sbb.Position = c.sbb;
    const TChartLabels t = SetViewParams(bars, fs_);
    EXPECT_EQ(Field->ScaleOffset, c.offset) << "v = " << c.v;
    EXPECT_EQ(t.ebottom, c.label);
  }
}

TEST_F(ViewParamsTest, GridTextSubtractsTheOffset) {
  Field->HorzGrid = true;
  TScrollBars bars;
  bars.sbb.Position = 0;  // ScaleTop 21, ScaleOffset 21
  EXPECT_EQ(SetViewParams(bars, fs_).lVert, "0,189 th/grid");
}

}  // namespace
