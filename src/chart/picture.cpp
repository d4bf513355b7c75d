#include "chart/picture.h"

#include <QPainter>
#include <algorithm>
#include <vector>

#include "chart/gr_types.h"
#include "chart/selection_export.h"
#include "chart/surface.h"
#include "common/checked.h"
#include "common/messages.h"
#include "store/store.h"

namespace {

constexpr int32_t kLegendWidth = 100;

struct TLegendLine {
  std::string Text;
  TColor Color = clBlack;
};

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
    const double step = (Field->ScaleTop - Field->ScaleOffset / 10.0) / 10;
    lines.push_back({"Vertical Grid Step"});
    lines.push_back({FloatToStrGeneral(step, fs) + "(th/cm3)"});
  }
  return lines;
}

}  // namespace

QImage MakePicture(const QImage& im, const TChartLabels& labels, const TSelectionTexts& sel,
                   const TFormatSettings& fs) {
  const TGrField& f = *Field;
  // A degenerate geometry still gives a picture of at least one pixel.
  const int32_t width = std::max(CheckedAdd(CheckedAdd(f.PlotRight, f.PlotLeft), kLegendWidth), 1);
  const int32_t height = std::max(CheckedAdd(f.PlotBottom, f.PlotTop), 1);
  QImage picture(width, height, QImage::Format_RGB32);
  picture.fill(Qt::white);
  {
    QPainter painter(&picture);
    painter.drawImage(0, 0, im);
  }
  TChartCanvas canvas(picture);
  const int32_t x = CheckedAdd(f.PlotRight, f.PlotLeft);
  const int32_t step = 4 - kFontHeight;
  int32_t y = 0;
  for (const TLegendLine& line : LegendLines(labels, sel, fs)) {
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
  const QImage picture = MakePicture(im, labels, sel, fs);
  if (!picture.save(QString::fromStdString(BmpFile), "BMP")) {
    ShowMessage("Cannot create file \"" + BmpFile + "\"");
    return;
  }
  ShowMessage("Bitmap saved as " + BmpFile);
}
