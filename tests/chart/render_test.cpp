/*
 * Checks RenderChart by reading single pixels of the surface after a redraw, together with the
 * labels it returns and the facts it leaves in Field and the series. The flat log gives each
 * series one known row, so a pixel on that row tells whether the series was drawn, in which colour
 * and over what. State in Field, the series and InputFile carries over from one Render to the
 * next, and some tests redraw repeatedly to check just that.
 */
#include "chart/render.h"

#include <cmath>
#include <functional>
#include <limits>

#include "chart/readout.h"
#include "chart/surface.h"
#include "chart_fixture.h"

namespace {

const QRgb kWhite = qRgb(255, 255, 255);
const QRgb kBlack = qRgb(0, 0, 0);
const QRgb kRed = qRgb(255, 0, 0);
const QRgb kBlue = qRgb(0, 0, 255);
const QRgb kRatio = qRgb(218, 118, 216);
// 218 is 0xDA, the same grey as the 0xFFDADADA used for the wide plot.
const QRgb kGrid = qRgb(218, 218, 218);
const QRgb kMidLine = qRgb(239, 186, 252);

// 1000 records at noon, Plus 105 (row 105), Minus 52 (row 157), ratio row 56.
class RenderTest : public ChartTest {
 protected:
  void SetUp() override {
    ChartTest::SetUp();
    ChartFlatLog();
  }
  void ShowAll() { LinePlus->Visible = LineMinus->Visible = LineRatio->Visible = true; }
  void Render() { labels_ = RenderChart(im_, TScrollBars{}, fs_); }
  QRgb At(int x, int y) const { return im_.pixel(x, y); }
  // The first row from y0 to y1 holding a pixel that matches, within x0..x1; -1 if none.
  int FirstRow(int x0, int x1, int y0, int y1, const std::function<bool(QRgb)>& match) const {
    // Rows are the outer loop, so the topmost match is returned, whatever its column. Both ranges
    // include their ends.
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x)
        if (match(At(x, y))) return y;
    return -1;
  }
  // Lets black text through but not the grid, whose grey is 218. Pure red (87) and blue (39) would
  // count as dark too, so searches for text leave those series hidden.
  static bool Dark(QRgb c) { return qGray(c) < 100; }

  QImage im_ = NewChartSurface();
  TChartLabels labels_;
};

TEST_F(RenderTest, OutlineAndFrame) {
  Render();
  for (auto [x, y] : {std::pair{0, 0}, {1399, 0}, {0, 1099}, {1399, 1099}, {700, 0}, {0, 550}})
    EXPECT_EQ(At(x, y), kBlack) << x << "," << y;
  EXPECT_EQ(At(1, 1), kWhite);
  // The frame covers PlotLeft and PlotTop but ends one pixel before PlotRight and PlotBottom:
  // columns 2 to 523 and rows 2 to 207.
  EXPECT_EQ(At(2, 2), kBlack);
  EXPECT_EQ(At(523, 100), kBlack);
  EXPECT_EQ(At(100, 207), kBlack);
  EXPECT_EQ(At(524, 100), kWhite);
  EXPECT_EQ(At(100, 208), kWhite);
  EXPECT_EQ(At(700, 700), kWhite);
}

// A maximised window on a large screen: the whole plot is on the surface,
// its right frame line included, and the surface's own outline lies beyond
// the picture's legend strip.
TEST_F(RenderTest, WidePlotIsDrawnWhole) {
  SetPlot(2, 2, 3822, 2110);
  const int legend = 120;
  // The default surface is 1400 x 1100, too small for this plot, so it is replaced by one sized
  // for the plot, the legend and the screen.
  im_ = QImage(ChartSurfaceSize(3822, 2110, legend, QSize(3840, 2160)), QImage::Format_RGB32);
  Field->VertGrid = true;
  Render();
  EXPECT_EQ(At(3821, 1000), kBlack) << "right frame line";
  EXPECT_EQ(At(2000, 2109), kBlack) << "bottom frame line";
  // The column step is (3822 - 2) / 10 = 382, which puts the ninth line at 3438.
  EXPECT_EQ(At(RoundHalfEven32(9 * 382.0), 1000), 0xFFDADADA) << "last vertical grid line";
  for (int x = 3822; x < 3822 + 2 + legend; ++x) ASSERT_EQ(At(x, 100), kWhite) << x;
}

TEST_F(RenderTest, ClearsThePreviousPicture) {
  // Green is used by no part of the chart, so whatever the redraw failed to clear would show.
  im_.fill(Qt::green);
  Render();
  EXPECT_EQ(At(700, 700), kWhite);
  EXPECT_EQ(At(100, 100), kWhite);
}

// The steps are a tenth of the plot, (208 - 2) / 10 and (524 - 2) / 10, but their multiples start
// at 0 and not at PlotLeft or PlotTop: the second column is 2 * 52.2 = 104.4, so 104 and not 106.
TEST_F(RenderTest, GridLinesCountFromZero) {
  Field->HorzGrid = true;
  Field->VertGrid = true;
  Render();
  // hy = 20.6: rows 21, 41, ..., 185; wx = 52.2: columns 52, 104, ..., 470.
  for (int y : {21, 41, 103, 185}) EXPECT_EQ(At(300, y), kGrid) << y;
  for (int x : {52, 104, 470}) EXPECT_EQ(At(x, 150), kGrid) << x;
  EXPECT_EQ(At(300, 22), kWhite);
  EXPECT_EQ(At(53, 150), kWhite);
  EXPECT_EQ(At(2, 21), kGrid);     // over the frame's left edge
  EXPECT_EQ(At(524, 21), kWhite);  // the line stops before PlotRight
  EXPECT_EQ(At(52, 2), kGrid);
  EXPECT_EQ(At(52, 208), kWhite);
}

TEST_F(RenderTest, WithoutGridsTheirPlacesStayWhite) {
  Render();
  EXPECT_EQ(At(300, 21), kWhite);
  EXPECT_EQ(At(52, 150), kWhite);
  EXPECT_EQ(At(300, 103), kWhite);
}

TEST_F(RenderTest, MidLineOnlyWithTheRatioSeriesAndOverTheGrid) {
  Field->HorzGrid = true;
  Field->VertGrid = true;
  LineRatio->Visible = true;
  Render();
  // Row 103 is also the fifth grid row, 5 * 20.6, so the colour found here shows that the mid line
  // is drawn after both grids.
  EXPECT_EQ(At(300, 103), kMidLine);
  EXPECT_EQ(At(52, 103), kMidLine);
  EXPECT_EQ(At(300, 102), kWhite);
}

TEST_F(RenderTest, SeriesInTheirColoursAndRows) {
  ShowAll();
  Render();
  // FilePos 1.0: 261 points drawn from x = 2; the right half is empty.
  EXPECT_EQ(Field->DataWidth, 261);
  EXPECT_EQ(At(100, 105), kRed);
  EXPECT_EQ(At(100, 157), kBlue);
  EXPECT_EQ(At(100, 56), kRatio);
  EXPECT_EQ(At(2, 105), kRed);
  EXPECT_EQ(At(261, 105), kRed);
  EXPECT_EQ(At(262, 105), kWhite);
  EXPECT_EQ(At(300, 105), kWhite);
  EXPECT_EQ(At(100, 104), kWhite);
}

TEST_F(RenderTest, HiddenSeriesAreNotDrawn) {
  LineMinus->Visible = true;
  Render();
  EXPECT_EQ(At(100, 105), kWhite);
  EXPECT_EQ(At(100, 157), kBlue);
  EXPECT_EQ(At(100, 56), kWhite);
  // The mid line belongs to the ratio series and must be missing along with it.
  EXPECT_EQ(At(300, 103), kWhite);
}

TEST_F(RenderTest, SeriesAreDrawnOverTheGrid) {
  Field->VertGrid = true;
  ShowAll();
  Render();
  EXPECT_EQ(At(52, 105), kRed);
  // One row below the series the grid line shows again, so the series line is one pixel thick
  // here.
  EXPECT_EQ(At(52, 106), kGrid);
}

TEST_F(RenderTest, TextOverlayAtItsPlaces) {
  Field->TextInfo = true;
  Field->HorzGrid = true;
  Render();
  // The search area keeps clear of the black frame at column 2 and rows 2 and 207. A few rows of
  // play are allowed because the gap above the letters depends on the font.
  const int top = FirstRow(5, 120, 3, 40, Dark);
  EXPECT_GE(top, 5);
  EXPECT_LE(top, 10);
  const int grid = FirstRow(5, 120, 20, 40, Dark);  // lVert at (5, 20)
  EXPECT_GE(grid, 20);
  EXPECT_LE(grid, 25);
  const int bottom = FirstRow(5, 120, 186, 206, Dark);  // PlotBottom - 15 = 193
  EXPECT_GE(bottom, 193);
  EXPECT_LE(bottom, 198);
}

TEST_F(RenderTest, NoTextWithoutTheOverlay) {
  Render();
  EXPECT_EQ(FirstRow(5, 120, 3, 40, Dark), -1);
  EXPECT_EQ(FirstRow(5, 120, 186, 206, Dark), -1);
}

TEST_F(RenderTest, RedrawAfterAnEmptyLoadKeepsTheFactsAndDrawsNoSeries) {
  ShowAll();
  Render();
  const int32_t winStart = Field->WinStart;
  const int32_t rows = LinePlus->Pts[10].y;
  // This load finds no records, so the points and rows of the previous one stay in memory. They
  // must survive two redraws unchanged, while the surface shows the frame but no series.
  InputFile = Path("missing.dat");
  Render();
  Render();
  EXPECT_EQ(Field->WinStart, winStart);
  EXPECT_EQ(Field->Points[10].Plus, 105);
  EXPECT_EQ(LinePlus->Pts[10].y, rows);  // never scaled a second time
  EXPECT_EQ(At(100, 105), kWhite);
  EXPECT_EQ(At(2, 2), kBlack);
  InputFile = Path("log.dat");
  Render();
  EXPECT_EQ(At(100, 105), kRed);
}

TEST_F(RenderTest, NeitherSourceTakesTheCounterPath) {
  Field->FromFile = false;
  LinePlus->Visible = true;
  WriteSyntheticLog(CounterFile, 1003);
  // Records count from the base, so 1003 - 1000 = 3 remain. Reading the same file as an input file
  // would not skip the first 1000.
  CounterBase = 1000;
  InputFile = CounterFile;
  Render();
  EXPECT_EQ(Field->RecCount, 3);
  EXPECT_EQ(Field->WinFirst.Plus, 1000);
}

TEST_F(RenderTest, ForeignValuesDrawOrStopWithARunError) {
  const int32_t kMax = std::numeric_limits<int32_t>::max();
  const int32_t kMin = std::numeric_limits<int32_t>::min();
  const double kInf = std::numeric_limits<double>::infinity();
  std::vector<TIonRec> recs;
  // Plus and Minus swap between the two extremes from record to record, and the times run through
  // -1e300, NaN, infinity and NaN.
  for (int i = 0; i < 400; ++i)
    recs.push_back(i % 2 ? TIonRec{std::nan(""), kMax, kMin}
                         : TIonRec{i % 4 ? kInf : -1e300, kMin, kMax});
  WriteRecs(Path("foreign.dat"), recs);
  InputFile = Path("foreign.dat");
  ShowAll();
  TScrollBars bars;
  for (int32_t sbT : {1, 1000}) {
    bars.sbT.Position = sbT;
    EXPECT_NO_THROW(RenderChart(im_, bars, fs_));
    EXPECT_EQ(At(700, 700), kWhite);
    // The ratio, drawn last, swings from top to bottom at every point.
    EXPECT_EQ(At(100, 105), kRatio);
    // Reads point 100 as the redraw left it; times like these must still give a readout.
    EXPECT_EQ(PointReadout(16 + 100, 30, fs_).eplus.empty(), false);
  }
  bars.sbb.Position = 0;  // an offset: kMin - offset does not fit 32 bits
  EXPECT_THROW(RenderChart(im_, bars, fs_), ERunError);
}

TEST_F(RenderTest, AllZeroGeometryCompletes) {
  // A plot without any extent, as every step and width then comes out as 0; the redraw must still
  // finish, with one pixel per point and no data columns.
  SetPlot(0, 0, 0, 0);
  ShowAll();
  Field->HorzGrid = Field->VertGrid = Field->TextInfo = true;
  Render();
  EXPECT_EQ(Field->PixStep, 1);
  EXPECT_EQ(Field->DataWidth, 0);
  EXPECT_EQ(labels_.eleft, "Scale 1:1");
}

TEST_F(RenderTest, ReturnsTheLabels) {
  Render();
  EXPECT_EQ(labels_.etop, "Top 2,1 (th/cm3)");
  EXPECT_EQ(labels_.eright, "Center 100");
}

}  // namespace
