/*
 * Draws outlines and lines straight into a 32-bit image, pixel by pixel, and creates and resizes
 * that image. TChartCanvas keeps a pen color and a current point between calls: MoveTo sets the
 * point, LineTo draws from it and moves it on. Line and rectangle coordinates may lie far outside
 * the image; they are widened to 64 bits and clipped before pixels are written. Text goes through
 * QPainter instead.
 */
#include "chart/surface.h"

#include <QFontDatabase>
#include <QPainter>
#include <algorithm>
#include <cstdlib>

namespace {

__extension__ using int128 = __int128;

constexpr char kFontFile[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr char kFontFamily[] = "DejaVu Sans";

// A font file that cannot be loaded yields no families; the family name is then left to Qt to
// match.
QString LoadFontFamily() {
  const int id = QFontDatabase::addApplicationFont(kFontFile);
  const QStringList families = QFontDatabase::applicationFontFamilies(id);
  return families.isEmpty() ? QString(kFontFamily) : families.first();
}

QRgb ToRgb(TColor c) {
  return ToQColor(c).rgb();
}

template <typename T>
int64_t FloorDiv(T a, T b) {
  T q = a / b;
  // Division truncates towards zero, so -7 / 2 gives -3 and is lowered to -4 here.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return static_cast<int64_t>(q);
}

// round(t * delta / n), halves up; 128 bits only for the rare rows far off
// the surface.
int64_t MinorStep(int64_t t, int64_t delta, int64_t n) {
  constexpr int64_t kSmall = int64_t{1} << 30;
  if (delta == 0) return 0;
  // Below 2^30 the product fits 64 bits, as neither t nor delta exceeds n in size. Halves go up: t
  // 1, delta 1, n 2 gives 4 / 4 = 1, and delta -1 gives 0.
  if (n < kSmall) return FloorDiv<int64_t>(2 * t * delta + n, 2 * n);
  return FloorDiv<int128>(int128{2} * t * delta + n, int128{2} * n);
}

// Steps t of a run of n pixels from start in direction dir that land in 0..limit-1.
void ClipRun(int64_t start, int64_t dir, int64_t n, int64_t limit, int64_t& lo, int64_t& hi) {
  // hi is exclusive: start -3, n 20, limit 10 going up gives steps 3 to 12, pixels 0 to 9. A run
  // wholly off the surface leaves hi at or below lo.
  if (dir > 0) {
    lo = std::max<int64_t>(0, -start);
    hi = std::min<int64_t>(n, limit - start);
  } else {
    lo = std::max<int64_t>(0, start - limit + 1);
    hi = std::min<int64_t>(n, start + 1);
  }
}

}  // namespace

QImage NewChartSurface() {
  QImage image(kSurfaceWidth, kSurfaceHeight, QImage::Format_RGB32);
  image.fill(Qt::white);
  return image;
}

QSize ChartSurfaceSize(int32_t plotRight, int32_t plotBottom, int32_t legendWidth, QSize screens) {
  // One pixel past the frame's right and bottom edges, one more for the outline.
  constexpr int64_t kBeyond = 3;
  constexpr int64_t kMaxPlotRight = kMaxPointIndex + 1 + 2;  // PlotLeft is 2
  const int64_t right = std::min<int64_t>({plotRight, kMaxPlotRight, screens.width()});
  const int64_t bottom = std::min<int64_t>(plotBottom, screens.height());
  return {static_cast<int>(std::max<int64_t>(right + legendWidth + kBeyond, kSurfaceWidth)),
          static_cast<int>(std::max<int64_t>(bottom + kBeyond, kSurfaceHeight))};
}

void ResizeChartSurface(QImage& im, QSize size) {
  if (im.size() == size) return;
  QImage next(size, QImage::Format_RGB32);
  next.fill(Qt::white);
  // The temporary painter ends with this statement, so the image is no longer being painted on
  // when it is moved.
  QPainter(&next).drawImage(0, 0, im);
  im = std::move(next);
}

QFont ChartFont() {
  static const QString family = LoadFontFamily();
  QFont font(family);
  // kFontHeight is negative, while Qt wants a positive pixel size.
  font.setPixelSize(-kFontHeight);
  font.setStyleStrategy(QFont::NoAntialias);
  return font;
}

QColor ToQColor(TColor c) {
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

void TChartCanvas::Rectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  const int64_t left = std::min(x1, x2);
  // right and bottom are the last pixels covered, so equal coordinates give an empty range and
  // draw nothing.
  const int64_t right = std::max(x1, x2) - int64_t{1};
  const int64_t top = std::min(y1, y2);
  const int64_t bottom = std::max(y1, y2) - int64_t{1};
  const QRgb pen = ToRgb(pen_);
  const QRgb brush = qRgb(255, 255, 255);
  const int64_t x0 = std::max<int64_t>(left, 0);
  const int64_t xEnd = std::min<int64_t>(right, image_.width() - 1);
  const int64_t y0 = std::max<int64_t>(top, 0);
  const int64_t yEnd = std::min<int64_t>(bottom, image_.height() - 1);
  if (x0 > xEnd) return;
  for (int64_t y = y0; y <= yEnd; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image_.scanLine(static_cast<int>(y)));
    std::fill(row + x0, row + xEnd + 1, y == top || y == bottom ? pen : brush);
    // A side cut off by the surface edge gets no outline there.
    if (left == x0) row[left] = pen;
    if (right == xEnd) row[right] = pen;
  }
}

void TChartCanvas::MoveTo(int32_t x, int32_t y) {
  penX_ = x;
  penY_ = y;
}

// Each pixel lies on the major axis step t; the minor coordinate is the
// exact line rounded half up, so clipping changes no pixel.
void TChartCanvas::LineTo(int32_t x, int32_t y) {
  const int64_t dx = int64_t{x} - penX_;
  const int64_t dy = int64_t{y} - penY_;
  const int64_t n = std::max(std::llabs(dx), std::llabs(dy));
  const bool xMajor = std::llabs(dx) >= std::llabs(dy);
  const int64_t majorStart = xMajor ? penX_ : penY_;
  const int64_t minorStart = xMajor ? penY_ : penX_;
  const int64_t majorDir = (xMajor ? dx : dy) < 0 ? -1 : 1;
  const int64_t minorDelta = xMajor ? dy : dx;
  const int64_t majorLimit = xMajor ? image_.width() : image_.height();
  const int64_t minorLimit = xMajor ? image_.height() : image_.width();
  // The point moves on before the clipping, so the next line starts at the true end even when
  // nothing was drawn.
  penX_ = x;
  penY_ = y;
  if (n == 0) return;
  int64_t lo = 0;
  int64_t hi = 0;
  ClipRun(majorStart, majorDir, n, majorLimit, lo, hi);
  const QRgb pen = ToRgb(pen_);
  auto* bits = reinterpret_cast<QRgb*>(image_.bits());
  const int64_t stride = image_.bytesPerLine() / 4;
  for (int64_t t = lo; t < hi; ++t) {
    const int64_t minor = minorStart + MinorStep(t, minorDelta, n);
    if (minor < 0 || minor >= minorLimit) continue;
    const int64_t major = majorStart + majorDir * t;
    bits[xMajor ? minor * stride + major : major * stride + minor] = pen;
  }
}

void TChartCanvas::TextOut(int32_t x, int32_t y, const std::string& text, TColor fontColor) {
  QPainter painter(&image_);
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setRenderHint(QPainter::TextAntialiasing, false);
  painter.setFont(ChartFont());
  painter.setPen(ToQColor(fontColor));
  painter.setBackgroundMode(Qt::OpaqueMode);
  painter.setBackground(Qt::white);
  // drawText places the baseline, so the ascent is added to make y the top.
  painter.drawText(QPointF(x, y + painter.fontMetrics().ascent()), QString::fromStdString(text));
}
