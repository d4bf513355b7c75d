/*
 * Draws on an in-memory image through TChartCanvas and reads the pixels back, and checks the size,
 * resizing and font of the chart surface. The canvas tests share a fixture whose image starts
 * white, so whatever is not white afterwards was drawn. Most of them pair a few exact pixels with
 * a count over the whole image, which also catches stray pixels elsewhere. Lines start at the
 * point given to MoveTo and end just before the one given to LineTo.
 */
#include "chart/surface.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>
#include <limits>

namespace {

constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kBlack = 0xFF000000;

// Counts pixels of whatever colour that differ from white; white fill does not add to the result.
int CountPen(const QImage& im) {
  int n = 0;
  for (int y = 0; y < im.height(); ++y)
    for (int x = 0; x < im.width(); ++x) n += im.pixel(x, y) != kWhite;
  return n;
}

class CanvasTest : public ::testing::Test {
 protected:
  // Must stay declared before canvas_, which is constructed from it; members are initialised in
  // order of declaration.
  QImage im_ = NewChartSurface();
  TChartCanvas canvas_{im_};
};

TEST_F(CanvasTest, NewSurfaceIsWhite) {
  EXPECT_EQ(im_.width(), 1400);
  EXPECT_EQ(im_.height(), 1100);
  EXPECT_EQ(CountPen(im_), 0);
}

// The size is right + 120 + 3 by bottom + 3, and at least 1400 x 1100: 1902 gives 2025 and 2110
// gives 2113. The right edge is held to the screen width and to 10003, the bottom to the screen
// height, before the margins are added. So INT32_MAX gives 3840 + 123 = 3963 instead of
// overflowing.
TEST(ChartSurfaceSizeTest, FollowsThePlotWithinTheArraysAndTheScreens) {
  const QSize screens(3840, 2160);
  struct Case {
    const char* what;
    int32_t right, bottom;
    QSize screens, size;
  } cases[] = {
      {"design window", 524, 208, screens, {1400, 1100}},
      {"plot and legend just fit", 1277, 1097, screens, {1400, 1100}},
      {"maximised on 1920 x 1080", 1902, 1030, {1920, 1080}, {2025, 1100}},
      {"maximised on 3840 x 2160", 3822, 2110, screens, {3945, 2113}},
      {"wider than the arrays", 20000, 500, {30000, 2000}, {10126, 1100}},
      {"larger than the screens", INT32_MAX, INT32_MAX, screens, {3963, 2163}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChartSurfaceSize(c.right, c.bottom, 120, c.screens), c.size) << c.what;
  }
}

TEST(ChartSurfaceSizeTest, ResizingKeepsThePicture) {
  QImage im = NewChartSurface();
  im.setPixel(10, 20, kBlack);
  ResizeChartSurface(im, QSize(2000, 1200));
  EXPECT_EQ(im.size(), QSize(2000, 1200));
  EXPECT_EQ(im.pixel(10, 20), kBlack);
  EXPECT_EQ(im.pixel(1999, 1199), kWhite);
}

TEST(ChartFontTest, IsDejaVuSansWithoutAntialiasing) {
  const QFont font = ChartFont();
  // QFontInfo reports the font really found, so this fails where DejaVu Sans is not installed and
  // another one is substituted.
  EXPECT_EQ(QFontInfo(font).family(), "DejaVu Sans");
  EXPECT_EQ(QFontInfo(font).pixelSize(), 11);
  EXPECT_EQ(font.styleStrategy() & QFont::NoAntialias, QFont::NoAntialias);
}

TEST_F(CanvasTest, TextIsDrawnInTheFontColourOnWhite) {
  canvas_.MoveTo(0, 10);
  canvas_.LineTo(200, 10);
  canvas_.TextOut(5, 5, "Top", clBlue);
  const QFontMetrics metrics(ChartFont());
  const int right = 5 + metrics.horizontalAdvance("Top");
  int blue = 0;
  for (int y = 5; y < 5 + metrics.height(); ++y)
    for (int x = 5; x < right; ++x) {
      const QRgb c = im_.pixel(x, y);
      // The black line in row 10 runs through the text cell, so finding just white and blue here
      // proves that the text paints its background too.
      EXPECT_TRUE(c == kWhite || c == qRgb(0, 0, 255)) << x << "," << y;
      blue += c != kWhite;
    }
  // Without this, a cell that was merely blanked would pass.
  EXPECT_GT(blue, 10);
  EXPECT_EQ(im_.pixel(4, 10), kBlack);  // beside the text the line is kept
  EXPECT_EQ(im_.pixel(right, 10), kBlack);
}

TEST_F(CanvasTest, LineLeavesOutItsLastPixel) {
  canvas_.MoveTo(10, 10);
  canvas_.LineTo(20, 10);
  EXPECT_EQ(im_.pixel(10, 10), kBlack);
  EXPECT_EQ(im_.pixel(19, 10), kBlack);
  EXPECT_EQ(im_.pixel(20, 10), kWhite);
  EXPECT_EQ(CountPen(im_), 10);
}

TEST_F(CanvasTest, LineToTheSamePointDrawsNothing) {
  canvas_.MoveTo(10, 10);
  canvas_.LineTo(10, 10);
  EXPECT_EQ(CountPen(im_), 0);
}

// The line goes 4 columns left and 8 rows down, so rows are the major direction: one pixel in each
// of rows 40 to 47, with the end point in row 48 left out.
TEST_F(CanvasTest, SlopedLineHasOnePixelPerMajorStep) {
  canvas_.SetPenColor(clRed);
  canvas_.MoveTo(30, 40);
  canvas_.LineTo(26, 48);  // steep, drawn upwards in x
  EXPECT_EQ(CountPen(im_), 8);
  EXPECT_EQ(im_.pixel(30, 40), qRgb(255, 0, 0));
  EXPECT_EQ(im_.pixel(26, 48), kWhite);
  for (int y = 40; y < 48; ++y) {
    int inRow = 0;
    for (int x = 25; x <= 31; ++x) inRow += im_.pixel(x, y) != kWhite;
    EXPECT_EQ(inRow, 1) << y;
  }
}

TEST_F(CanvasTest, LinesAreClippedToTheSurface) {
  canvas_.MoveTo(-1000, 50);
  canvas_.LineTo(2000, 50);
  EXPECT_EQ(im_.pixel(0, 50), kBlack);
  EXPECT_EQ(im_.pixel(1399, 50), kBlack);
  EXPECT_EQ(CountPen(im_), 1400);
}

// The rows lie 4294967295 apart, more than 32 bits can hold. Row 0 comes just after the middle of
// the line, where x has already rounded to 101, so column 101 is filled from 0 to 1099. The second
// line adds nothing, which keeps the count at 1100.
TEST_F(CanvasTest, RowsAtTheEndsOfThe32BitRangeAreClippedWithoutWalkingThem) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  canvas_.MoveTo(100, kMin);
  canvas_.LineTo(101, kMax);  // crosses the surface in its second half
  canvas_.MoveTo(200, kMax);
  canvas_.LineTo(300, kMax);  // wholly below
  EXPECT_EQ(im_.pixel(101, 0), kBlack);
  EXPECT_EQ(im_.pixel(101, 1099), kBlack);
  EXPECT_EQ(CountPen(im_), 1100);
}

TEST_F(CanvasTest, RectangleLeavesOutRightAndBottomEdge) {
  canvas_.Rectangle(2, 2, 10, 8);
  EXPECT_EQ(im_.pixel(2, 2), kBlack);
  EXPECT_EQ(im_.pixel(9, 7), kBlack);
  EXPECT_EQ(im_.pixel(5, 5), kWhite);
  EXPECT_EQ(im_.pixel(10, 5), kWhite);
  EXPECT_EQ(im_.pixel(5, 8), kWhite);
  // Top and bottom edges of 8 pixels each, plus two sides of 4 rows between them.
  EXPECT_EQ(CountPen(im_), 2 * 8 + 2 * 4);
}

TEST_F(CanvasTest, RectangleFillsItsInsideWhite) {
  canvas_.MoveTo(0, 5);
  canvas_.LineTo(20, 5);
  canvas_.Rectangle(2, 2, 10, 8);
  EXPECT_EQ(im_.pixel(5, 5), kWhite);
  EXPECT_EQ(im_.pixel(1, 5), kBlack);
  EXPECT_EQ(im_.pixel(15, 5), kBlack);
}

}  // namespace
