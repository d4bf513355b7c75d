// The off-screen drawing surface of the chart and the few canvas operations
// the chart needs, pixel exact: no antialiasing, lines without their last
// pixel, rectangles without their right and bottom edge, one fixed font.
#pragma once

#include <QFont>
#include <QImage>
#include <cstdint>
#include <string>

#include "chart/gr_types.h"

constexpr int32_t kSurfaceWidth = 1400;
constexpr int32_t kSurfaceHeight = 1100;
// Where the surface sits in the main window's client area.
constexpr int32_t kImLeft = 16;
constexpr int32_t kImTop = 24;
// Font height as a negative pixel count of the character height.
constexpr int32_t kFontHeight = -11;

// A white 1400 x 1100 surface, the size the chart has by design.
QImage NewChartSurface();
// The surface a plot needs: the plot and the picture's legend strip at its
// right, with the surface's own outline beyond both. Never smaller than the
// design size; a plot wider than the chart's arrays, or larger than the
// screens (all of them together), can never be shown and is cut.
QSize ChartSurfaceSize(int32_t plotRight, int32_t plotBottom, int32_t legendWidth, QSize screens);
// Brings the surface to a new size, keeping what it shows.
void ResizeChartSurface(QImage& im, QSize size);
// DejaVu Sans, 11 pixels, no antialiasing. Needs a QGuiApplication.
QFont ChartFont();
QColor ToQColor(TColor c);

class TChartCanvas {
 public:
  // Works on 32-bit pixels; another format is converted first.
  explicit TChartCanvas(QImage& image) : image_(image) {
    if (image_.format() != QImage::Format_RGB32)
      image_ = image_.convertToFormat(QImage::Format_RGB32);
  }

  void SetPenColor(TColor c) { pen_ = c; }
  // Outline with the pen, filled white; covers x1..x2-1, y1..y2-1.
  void Rectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void MoveTo(int32_t x, int32_t y);
  // From the current point to (x, y), that point itself left out.
  void LineTo(int32_t x, int32_t y);
  // Text with its top-left corner at (x, y) on a white background.
  void TextOut(int32_t x, int32_t y, const std::string& text, TColor fontColor = clBlack);

 private:
  QImage& image_;
  TColor pen_ = clBlack;
  int32_t penX_ = 0;
  int32_t penY_ = 0;
};
