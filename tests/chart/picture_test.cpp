/*
 * Checks the picture made from the chart, which is the surface cut to the plot's frame with a
 * strip of legend lines on its right, and its export to a bitmap file. A typical test sets the
 * series, grids and texts, draws the surface with Render, which also keeps the labels, and then
 * calls Picture or ExportPicture. Picture records the width of the strip, and the expected legend
 * lines are built to that width, so it has to run before they are made. What the program reports
 * to the user is collected in the base fixture's messages_.
 */
#include "chart/picture.h"

#include <QFontMetrics>
#include <QImageReader>
#include <algorithm>

#include "chart/render.h"
#include "chart/surface.h"
#include "chart_fixture.h"
#include "platform/files.h"

namespace {

// Two pixels right of the fixture's PlotRight, 524; the picture's height is likewise PlotBottom +
// 2, 208 + 2 = 210.
constexpr int kLegendX = 526;
constexpr int kStep = 15;

// Starts every test with the flat log as input, so that Top 2,1 and Offset 0 are the same in each
// legend drawn with the default bars.
class PictureTest : public ChartTest {
 protected:
  void SetUp() override {
    ChartTest::SetUp();
    ChartFlatLog();
  }
  void Render() { labels_ = RenderChart(im_, TScrollBars{}, fs_); }
  // The picture; its legend strip is at least as wide as the locale needs.
  QImage Picture() {
    QImage picture = MakePicture(im_, labels_, sel_, fs_);
    // The width depends on the system's text metrics, so it is taken from the picture instead of
    // being a constant. Until this has run legend_ is 0, and Line would build an empty image.
    legend_ = picture.width() - kLegendX;
    EXPECT_GE(legend_, LocaleLegendWidth(fs_));
    return picture;
  }
  int Legend() const { return legend_; }
  // Legend line k as it must look: the text alone on white.
  QImage Line(const std::string& text, TColor color = clBlack) const {
    // Size and pixel format must agree with the piece cut out by LegendLine, since QImage's
    // comparison takes both into account.
    QImage expected(Legend(), kStep, QImage::Format_RGB32);
    expected.fill(Qt::white);
    TChartCanvas(expected).TextOut(0, 0, text, color);
    return expected;
  }
  QImage LegendLine(const QImage& picture, int k) const {
    return picture.copy(kLegendX, k * kStep, Legend(), kStep);
  }
  // Line k of the list is compared with legend line k + 1, because the strip's first 15 rows stay
  // outside the list: lines[0] is expected at y = 15. Rows after the last listed line are not
  // checked, so a test that needs the end of the legend adds an empty line.
  void ExpectLegend(const QImage& picture, const std::vector<QImage>& lines) {
    for (size_t k = 0; k < lines.size(); ++k)
      EXPECT_TRUE(LegendLine(picture, static_cast<int>(k) + 1) == lines[k]) << "line " << k + 1;
  }

  QImage im_ = NewChartSurface();
  TChartLabels labels_;
  TSelectionTexts sel_{"12:00:00 05.03.2024", "12:00:00 06.03.2024"};
  int legend_ = 0;
};

TEST_F(PictureTest, CutToTheFrameWithALegendStrip) {
  Render();
  // A deep copy, so the last check can show that making the picture leaves the surface untouched.
  const QImage before = im_.copy();
  const QImage picture = Picture();
  EXPECT_EQ(picture.width(), kLegendX + Legend());
  EXPECT_EQ(picture.height(), 210);
  EXPECT_TRUE(picture.copy(0, 0, kLegendX, 210) == im_.copy(0, 0, kLegendX, 210));
  EXPECT_TRUE(im_ == before);
}

TEST_F(PictureTest, FullLegend) {
  LinePlus->Visible = LineMinus->Visible = LineRatio->Visible = true;
  Field->HorzGrid = true;
  Render();
  const QImage picture = Picture();
  ExpectLegend(picture,
               {Line("____Ion+", clRed), Line("____Ion-", clBlue), Line("____+/-", clRatio),
                Line("Start:"), Line(sel_.eSelStart), Line("Stop:"), Line(sel_.eSelStop),
                Line("Average 1"), Line("Top 2,1 (th/cm3)"), Line("Offset 0 (th/cm3)"),
                Line("Vertical Grid Step"), Line("0,21(th/cm3)")});
  // Twelve lines fill rows 15 to 194; the thirteenth, rows 195 to 209, is the last that fits into
  // the height of 210 and must be blank.
  EXPECT_TRUE(picture.copy(kLegendX, 195, Legend(), 15) == Line(""));
}

// The legend states the grid step the window's label shows beside the chart.
TEST_F(PictureTest, TheLegendsGridStepIsTheWindowsGridLabel) {
  struct TCase {
    int32_t sbT;
    int32_t sbb;
    const char* step;
  };
  const TCase cases[] = {{980, 99, "0,21"}, {785, 99, "3,6"}, {785, 49, "3,42"}};
  Field->HorzGrid = true;
  for (const TCase& c : cases) {
    TScrollBars bars;
    bars.sbL.Position = 1;
    bars.sbT.Position = c.sbT;
    bars.sbb.Position = c.sbb;
    labels_ = RenderChart(im_, bars, fs_);
    EXPECT_EQ(labels_.lVert, std::string(c.step) + " th/grid");
    const QImage picture = Picture();
    EXPECT_TRUE(LegendLine(picture, 8) == Line("Vertical Grid Step")) << c.step;
    EXPECT_TRUE(LegendLine(picture, 9) == Line(std::string(c.step) + "(th/cm3)")) << c.step;
  }
}

TEST_F(PictureTest, WithoutSeriesAndGridTheLegendStartsWithStartAndEndsWithTheOffset) {
  TScrollBars bars;
  bars.sbL.Position = 10;
  labels_ = RenderChart(im_, bars, fs_);
  const QImage picture = Picture();
  // The empty line at the end proves that nothing follows the offset when the grid is off.
  ExpectLegend(picture,
               {Line("Start:"), Line(sel_.eSelStart), Line("Stop:"), Line(sel_.eSelStop),
                Line("Average 10"), Line("Top 2,1 (th/cm3)"), Line("Offset 0 (th/cm3)"), Line("")});
}

// The strip is never narrower than designed, and wide enough for the time
// and date of any day in the user's formats. A short locale leaves it to
// the designed width or the widest fixed text, "Vertical Grid Step", and the
// margin: which of them depends on the system's text metrics.
TEST_F(PictureTest, LegendFitsTheLongestTimeAndDateOfTheLocale) {
  const TFormatSettings locales[] = {{'.', "%m/%d/%y", "%H:%M:%S"},
                                     {',', "%d.%m.%Y", "%H:%M:%S"},
                                     {'.', "%A, %B %d, %Y", "%I:%M:%S %p %Z"},
                                     {'.', "%y", "%H"}};
  const QFontMetrics m(ChartFont());
  const double year = 36526.0;  // 2000-01-01
  for (const TFormatSettings& fs : locales) {
    const int legend = LocaleLegendWidth(fs);
    EXPECT_GE(legend, 100);
    // 2000 is a leap year, so days 0 to 365 cover every date of the year, and with them each month
    // and weekday name.
    for (int day = 0; day < 366; ++day) {
      // 0.99999 of a day is 86399.1 seconds, the last second before midnight, so the hour, minute
      // and second all have two digits.
      const std::string text = TimeText(year + day + 0.99999, fs) + " " + DateText(year + day, fs);
      ASSERT_LE(m.horizontalAdvance(QString::fromStdString(text)), legend)
          << fs.ShortDateFormat << " " << text;
    }
  }
  EXPECT_EQ(LocaleLegendWidth({'.', "%y", "%H"}),
            std::max(100, m.horizontalAdvance("Vertical Grid Step") + 4));
}

TEST_F(PictureTest, LongSelectionTextsAreShownWhole) {
  // The formats must change before Render and Picture, which both take fs_; the strip then has to
  // grow well past its minimum of 100.
  fs_ = {'.', "%A, %B %d, %Y", "%I:%M:%S %p"};
  sel_ = {"11:59:59 PM Wednesday, September 27, 2000", "11:59:59 PM Thursday, September 28, 2000"};
  Render();
  const QImage picture = Picture();
  EXPECT_GT(Legend(), 200);
  ExpectLegend(picture, {Line("Start:"), Line(sel_.eSelStart), Line("Stop:"), Line(sel_.eSelStop)});
}

TEST_F(PictureTest, SavedToBmpFileAndReported) {
  LinePlus->Visible = true;
  Render();
  ASSERT_EQ(BmpFile, UserDir + "/Ions.bmp");
  ExportPicture(im_, labels_, sel_, fs_);
  ASSERT_EQ(messages_, std::vector<std::string>{"Bitmap saved as " + NativePath(BmpFile)});
  QImageReader reader(QString::fromStdString(BmpFile));
  EXPECT_EQ(reader.format(), "bmp");
  // The reader may deliver another pixel format than the picture has, and images of different
  // formats never compare equal.
  const QImage saved = reader.read().convertToFormat(QImage::Format_RGB32);
  EXPECT_TRUE(saved == Picture());
}

TEST_F(PictureTest, ReplacesAnExistingFile) {
  Render();
  BmpFile = Path("sel.bmp");
  // The old content is no bitmap. If it survived, loading would give a null image of size 0 x 0
  // and the comparison would fail.
  WriteBytes(BmpFile, std::string(100000, 'x'));
  ExportPicture(im_, labels_, sel_, fs_);
  EXPECT_EQ(QImage(QString::fromStdString(BmpFile)).size(), Picture().size());
}

TEST_F(PictureTest, UnwritableTargetIsReportedAndNotConfirmed) {
  Render();
  BmpFile = Path("no-such-folder/x.bmp");
  ExportPicture(im_, labels_, sel_, fs_);
  // Stops here when nothing was reported, as messages_[0] would then read past the end.
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], "Cannot create file \"" + NativePath(BmpFile) + "\"");
  EXPECT_EQ(SizeOf(BmpFile), -1);
}

// The input file can change after the names were chosen: a picture is
// never written over it or over the counter log.
TEST_F(PictureTest, RefusesTheInputFileAndTheCounterLog) {
  Render();
  // The counter log needs content of its own, so that the comparison of its bytes before and after
  // means something; the input file was already written by SetUp.
  WriteSyntheticLog(CounterFile, 3);
  const struct {
    std::string target;
    std::string refusal;
  } cases[] = {{InputFile, "File log.dat is input file"},
               {CounterFile, "File Ions.dat is counter log"}};
  for (const auto& c : cases) {
    // The handler only appends, so the refusal of the previous case has to go first.
    messages_.clear();
    BmpFile = c.target;
    const std::string before = ReadBytes(c.target);
    ExportPicture(im_, labels_, sel_, fs_);
    EXPECT_EQ(messages_, std::vector<std::string>{c.refusal});
    EXPECT_EQ(ReadBytes(c.target), before);
  }
}

}  // namespace
