/*
 * Builds the chart picture and saves it as a bitmap. LegendLines gathers the strip's texts from
 * the shared chart objects; MakePicture makes the strip as wide as the locale's width or these
 * texts, whichever is more, copies the surface in at the top left and writes the legend to the
 * right of the plot. ExportPicture checks the target first, then renders and saves. Both read
 * Field and the three lines, so CreateChartObjects must have run.
 */
#include "chart/picture.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <vector>

#include "chart/gr_types.h"
#include "chart/selection_export.h"
#include "chart/surface.h"
#include "chart/view_params.h"
#include "common/checked.h"
#include "common/messages.h"
#include "common/ole_date.h"
#include "platform/files.h"
#include "store/store.h"

namespace {

// The strip is at least this wide, and wider where its texts need it.
constexpr int32_t kMinLegendWidth = 100;
// White space right of the widest text.
constexpr int32_t kLegendMargin = 4;

struct TLegendLine {
  std::string Text;
  TColor Color = clBlack;
};

// Gives the lines from top to bottom: visible series in their own colours, then seven black lines,
// then two more when HorzGrid is set. Two visible series with the grid on make 11 lines.
std::vector<TLegendLine> LegendLines(const TChartLabels& labels, const TSelectionTexts& sel,
                                     const TFormatSettings& fs) {
  std::vector<TLegendLine> lines;
  if (LinePlus->Visible) lines.push_back({"____Ion+", LinePlus->Color});
  if (LineMinus->Visible) lines.push_back({"____Ion-", LineMinus->Color});
  if (LineRatio->Visible) lines.push_back({"____+/-", LineRatio->Color});
  for (const std::string& text :
       {std::string("Start:"), sel.eSelStart, std::string("Stop:"), sel.eSelStop,
        "Average " + std::to_string(Field->AvgCount), labels.etop, labels.ebottom})
    lines.push_back({text});
  if (Field->HorzGrid) {
    lines.push_back({"Vertical Grid Step"});
    lines.push_back({FloatToStrGeneral(GridStep(), fs) + "(th/cm3)"});
  }
  return lines;
}

int32_t TextWidth(const QFontMetrics& m, const std::string& text) {
  return m.horizontalAdvance(QString::fromStdString(text));
}

// The widest of count texts of times from start on, step days apart.
int32_t Widest(const QFontMetrics& m, std::string (*text)(double, const TFormatSettings&),
               const TFormatSettings& fs, double start, int count, double step) {
  int32_t widest = 0;
  for (int i = 0; i < count; ++i)
    widest = std::max(widest, TextWidth(m, text(start + i * step, fs)));
  return widest;
}

// Times and dates are measured apart and their widths added with a space between, so 366 + 24
// texts stand in for 8784 day and hour pairings. A widest text of 90 pixels gives 100 through the
// minimum, one of 130 gives 134.
int32_t MeasureLocaleLegendWidth(const TFormatSettings& fs) {
  const QFontMetrics m(ChartFont());
  // Every day of a leap year names every month and weekday; every hour at
  // its last second gives every morning and afternoon text.
  const double year = EncodeOleDate({2000, 1, 1});
  const int32_t date = Widest(m, DateText, fs, year, 366, 1.0);
  const int32_t time = Widest(m, TimeText, fs, year + 3599.0 / 86400, 24, 1.0 / 24);
  int32_t widest = time + TextWidth(m, " ") + date;
  for (const char* text :
       {"____Ion+", "____Ion-", "____+/-", "Start:", "Stop:", "Average 100", "Vertical Grid Step"})
    widest = std::max(widest, TextWidth(m, text));
  return std::max(kMinLegendWidth, widest + kLegendMargin);
}

int32_t LinesWidth(const std::vector<TLegendLine>& lines) {
  const QFontMetrics m(ChartFont());
  int32_t widest = 0;
  for (const TLegendLine& line : lines) widest = std::max(widest, TextWidth(m, line.Text));
  return widest + kLegendMargin;
}

}  // namespace

// The width is kept until the date or time format changes, which saves measuring hundreds of texts
// per picture. Width 0 means not yet measured; the minimum width keeps a real result from being 0.
int32_t LocaleLegendWidth(const TFormatSettings& fs) {
  static TFormatSettings measured;
  static int32_t width = 0;
  if (width == 0 || fs.ShortDateFormat != measured.ShortDateFormat ||
      fs.LongTimeFormat != measured.LongTimeFormat) {
    measured = fs;
    width = MeasureLocaleLegendWidth(fs);
  }
  return width;
}

// With PlotLeft 2, PlotRight 602 and a 134-pixel strip, the picture is 738 wide and the legend
// starts at x = 604.
QImage MakePicture(const QImage& im, const TChartLabels& labels, const TSelectionTexts& sel,
                   const TFormatSettings& fs) {
  const TGrField& f = *Field;
  const std::vector<TLegendLine> lines = LegendLines(labels, sel, fs);
  const int32_t legendWidth = std::max(LocaleLegendWidth(fs), LinesWidth(lines));
  // A degenerate geometry still gives a picture of at least one pixel.
  const int32_t width = std::max(CheckedAdd(CheckedAdd(f.PlotRight, f.PlotLeft), legendWidth), 1);
  const int32_t height = std::max(CheckedAdd(f.PlotBottom, f.PlotTop), 1);
  QImage picture(width, height, QImage::Format_RGB32);
  // A new QImage holds undefined pixels, so the area the surface does not cover has to be filled.
  picture.fill(Qt::white);
  {
    // The block ends this painter before the canvas works on the same picture; Qt allows one
    // active painter per image.
    QPainter painter(&picture);
    painter.drawImage(0, 0, im);
  }
  TChartCanvas canvas(picture);
  const int32_t x = CheckedAdd(f.PlotRight, f.PlotLeft);
  const int32_t step = 4 - kFontHeight;
  int32_t y = 0;
  for (const TLegendLine& line : lines) {
    y += step;
    canvas.TextOut(x, y, line.Text, line.Color);
  }
  return picture;
}

void ExportPicture(const QImage& im, const TChartLabels& labels, const TSelectionTexts& sel,
                   const TFormatSettings& fs) {
  // The input file can have changed since BmpFile was chosen.
  if (const std::string refusal = ExportTargetRefusal(BmpFile); !refusal.empty()) {
    ShowMessage(refusal);
    return;
  }
  // An overflow in the picture's size leaves here as an error, before BmpFile is written.
  const QImage picture = MakePicture(im, labels, sel, fs);
  if (!picture.save(QString::fromStdString(BmpFile), "BMP")) {
    ShowMessage("Cannot create file \"" + NativePath(BmpFile) + "\"");
    return;
  }
  ShowMessage("Bitmap saved as " + NativePath(BmpFile));
}
