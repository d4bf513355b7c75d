#include "chart/picture.h"

#include <QImageReader>

#include "chart/render.h"
#include "chart/surface.h"
#include "chart_fixture.h"

namespace {

constexpr int kLegendX = 526;
constexpr int kStep = 15;

class PictureTest : public ChartTest {
 protected:
  void SetUp() override {
    ChartTest::SetUp();
    ChartFlatLog();
  }
  void Render() { labels_ = RenderChart(im_, TScrollBars{}, fs_); }
  QImage Picture() { return MakePicture(im_, labels_, sel_, fs_); }
  // Legend line k as it must look: the text alone on white.
  static QImage Line(const std::string& text, TColor color = clBlack) {
    QImage expected(100, kStep, QImage::Format_RGB32);
    expected.fill(Qt::white);
    TChartCanvas(expected).TextOut(0, 0, text, color);
    return expected;
  }
  static QImage LegendLine(const QImage& picture, int k) {
    return picture.copy(kLegendX, k * kStep, 100, kStep);
  }
  void ExpectLegend(const QImage& picture, const std::vector<QImage>& lines) {
    for (size_t k = 0; k < lines.size(); ++k)
      EXPECT_TRUE(LegendLine(picture, static_cast<int>(k) + 1) == lines[k]) << "line " << k + 1;
  }

  QImage im_ = NewChartSurface();
  TChartLabels labels_;
  TSelectionTexts sel_{"05.03.2024 12:00:00", "06.03.2024 12:00:00"};
};

TEST_F(PictureTest, CutToTheFrameWithALegendStrip) {
  Render();
  const QImage before = im_.copy();
  const QImage picture = Picture();
  EXPECT_EQ(picture.width(), 626);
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
                Line("Vertical Grid Step"), Line("2,1(th/cm3)")});
  EXPECT_TRUE(picture.copy(kLegendX, 195, 100, 15) == Line(""));
}

TEST_F(PictureTest, WithoutSeriesAndGridTheLegendStartsWithStartAndEndsWithTheOffset) {
  TScrollBars bars;
  bars.sbL.Position = 10;
  labels_ = RenderChart(im_, bars, fs_);
  const QImage picture = Picture();
  ExpectLegend(picture,
               {Line("Start:"), Line(sel_.eSelStart), Line("Stop:"), Line(sel_.eSelStop),
                Line("Average 10"), Line("Top 2,1 (th/cm3)"), Line("Offset 0 (th/cm3)"), Line("")});
}

TEST_F(PictureTest, SavedToBmpFileAndReported) {
  LinePlus->Visible = true;
  Render();
  ASSERT_EQ(BmpFile, UserDir + "/Ions.bmp");
  ExportPicture(im_, labels_, sel_, fs_);
  ASSERT_EQ(messages_, std::vector<std::string>{"Bitmap saved as " + BmpFile});
  QImageReader reader(QString::fromStdString(BmpFile));
  EXPECT_EQ(reader.format(), "bmp");
  const QImage saved = reader.read().convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(saved.size(), QSize(626, 210));
  EXPECT_TRUE(saved == Picture());
}

TEST_F(PictureTest, ReplacesAnExistingFile) {
  Render();
  BmpFile = Path("sel.bmp");
  WriteBytes(BmpFile, std::string(100000, 'x'));
  ExportPicture(im_, labels_, sel_, fs_);
  EXPECT_EQ(QImage(QString::fromStdString(BmpFile)).size(), QSize(626, 210));
}

TEST_F(PictureTest, UnwritableTargetIsReportedAndNotConfirmed) {
  Render();
  BmpFile = Path("no-such-folder/x.bmp");
  ExportPicture(im_, labels_, sel_, fs_);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], "Cannot create file \"" + BmpFile + "\"");
  EXPECT_EQ(SizeOf(BmpFile), -1);
}

// The input file can change after the names were chosen: a picture is
// never written over it or over the counter log.
TEST_F(PictureTest, RefusesTheInputFileAndTheCounterLog) {
  Render();
  WriteSyntheticLog(CounterFile, 3);
  const struct {
    std::string target;
    std::string refusal;
  } cases[] = {{InputFile, "File log.dat is input file"},
               {CounterFile, "File Ions.dat is counter log"}};
  for (const auto& c : cases) {
    messages_.clear();
    BmpFile = c.target;
    const std::string before = ReadBytes(c.target);
    ExportPicture(im_, labels_, sel_, fs_);
    EXPECT_EQ(messages_, std::vector<std::string>{c.refusal});
    EXPECT_EQ(ReadBytes(c.target), before);
  }
}

}  // namespace
