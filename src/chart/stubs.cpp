/*
 * Defines the chart functions with next to no behavior: drawing and export do nothing, both loads
 * report failure, and label texts, readouts and pictures come back empty. New surfaces still get
 * the design size and colors are still converted. The signatures match the working definitions, so
 * a program can link one set or the other, but not both.
 */
#include "chart/picture.h"
#include "chart/readout.h"
#include "chart/render.h"
#include "chart/scale.h"
#include "chart/selection_export.h"
#include "chart/surface.h"
#include "chart/view_params.h"
#include "chart/window_load.h"

TChartLabels SetViewParams(const TScrollBars&, const TFormatSettings&) {
  return {};
}
bool LoadFileWindow(const std::string&) {
  return false;
}
bool LoadCounterWindow() {
  return false;
}
void ScalePoints() {}
QImage NewChartSurface() {
  return QImage(kSurfaceWidth, kSurfaceHeight, QImage::Format_RGB32);
}
QFont ChartFont() {
  return QFont();
}
QColor ToQColor(TColor c) {
  // The lowest byte is red: 0x0000FF gives (255, 0, 0).
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}
void TChartCanvas::Rectangle(int32_t, int32_t, int32_t, int32_t) {}
void TChartCanvas::MoveTo(int32_t, int32_t) {}
void TChartCanvas::LineTo(int32_t, int32_t) {}
void TChartCanvas::TextOut(int32_t, int32_t, const std::string&, TColor) {}
void DrawFrameAndGrid(const TGrField&, QImage&) {}
void DrawLine(const TGrLine&, QImage&) {}
TChartLabels RenderChart(QImage&, const TScrollBars&, const TFormatSettings&) {
  return {};
}
TReadout PointReadout(int32_t, int32_t, const TFormatSettings&) {
  return {};
}
QImage MakePicture(const QImage&, const TChartLabels&, const TSelectionTexts&,
                   const TFormatSettings&) {
  return {};
}
void ExportPicture(const QImage&, const TChartLabels&, const TSelectionTexts&,
                   const TFormatSettings&) {}
void ExportSelection(const TFormatSettings&) {}
