/*
 * Redraws the chart from the view parameters to the series lines. RenderChart runs its steps over
 * the shared Field and lines in a fixed order: the view parameters decide which records are
 * loaded, loading puts raw values into the lines, and ScalePoints turns them into pixel rows in
 * place. Scaling therefore has to run once per load and before DrawLine.
 */
#include "chart/render.h"

#include "chart/scale.h"
#include "chart/surface.h"
#include "chart/window_load.h"
#include "common/checked.h"
#include "store/store.h"

void DrawFrameAndGrid(const TGrField& field, QImage& im) {
  TChartCanvas canvas(im);
  const double wx = (field.PlotRight - static_cast<double>(field.PlotLeft)) / 10;
  const double hy = (field.PlotBottom - static_cast<double>(field.PlotTop)) / 10;
  // The frame takes the pen RenderChart leaves: black.
  canvas.Rectangle(2, 2, field.PlotRight, field.PlotBottom);
  for (int i = 1; i <= 9; ++i) {
    // Set again in each pass, as the middle line below leaves the pen in its own color.
    canvas.SetPenColor(clGrid);
    if (field.HorzGrid) {
      const int32_t y = RoundHalfEven32(i * hy);
      canvas.MoveTo(2, y);
      canvas.LineTo(field.PlotRight, y);
    }
    if (field.VertGrid) {
      const int32_t x = RoundHalfEven32(i * wx);
      canvas.MoveTo(x, 2);
      canvas.LineTo(x, field.PlotBottom);
    }
    if (LineRatio->Visible) {
      canvas.SetPenColor(clMidLine);
      // Same row as the fifth horizontal grid line; drawn after it, so the middle line's color
      // wins.
      const int32_t y = RoundHalfEven32(5 * hy);
      canvas.MoveTo(2, y);
      canvas.LineTo(field.PlotRight, y);
    }
  }
}

void DrawLine(const TGrLine& line, QImage& im) {
  TChartCanvas canvas(im);
  canvas.SetPenColor(line.Color);
  const int32_t f = Field->FirstPoint;
  const int32_t left = Field->PlotLeft;
  // Stored x values count from the plot's left edge.
  canvas.MoveTo(CheckedAdd(line.Pts[f].x, left), line.Pts[f].y);
  // Points sit PixStep pixels apart, so a DataWidth of 600 at step 3 has 200 points and last is
  // 199.
  const int32_t last = CheckedDiv(Field->DataWidth, Field->PixStep) - 1;
  for (int32_t i = f + 1; i <= last; ++i)
    canvas.LineTo(CheckedAdd(line.Pts[i].x, left), line.Pts[i].y);
}

namespace {

void DrawTextInfo(const TChartLabels& labels, QImage& im) {
  TChartCanvas canvas(im);
  canvas.TextOut(5, 5, labels.etop);
  canvas.TextOut(5, 20, labels.lVert);
  canvas.TextOut(5, CheckedSub(Field->PlotBottom, 15), labels.ebottom);
}

bool LoadSource() {
  return Field->FromFile ? LoadFileWindow(InputFile) : LoadCounterWindow();
}

}  // namespace

TChartLabels RenderChart(QImage& im, const TScrollBars& bars, const TFormatSettings& fs) {
  const TChartLabels labels = SetViewParams(bars, fs);
  {
    TChartCanvas canvas(im);
    canvas.SetPenColor(clBlack);
    canvas.Rectangle(0, 0, im.width(), im.height());
  }
  DrawFrameAndGrid(*Field, im);
  if (Field->TextInfo) DrawTextInfo(labels, im);
  // After a load that found no records the lines still hold the rows of the
  // previous redraw; scaling them again would draw nonsense, so the series
  // are left out until the source has records again.
  if (!LoadSource()) return labels;
  ScalePoints();
  for (const TGrLine* line : {LinePlus.get(), LineMinus.get(), LineRatio.get()})
    if (line->Visible) DrawLine(*line, im);
  return labels;
}
