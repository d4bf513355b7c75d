// Outer (frame included) placement of top-level windows and font sizes in
// points, as the settings file keeps them.
#pragma once

#include <QRect>
#include <QSize>
#include <cstdint>
#include <optional>
#include <vector>

class QWidget;

int OuterWidth(const QWidget* w);
QSize MinimumOuterSize(const QWidget* w);
int OuterHeight(const QWidget* w);
// Sets the outer size; the client area gets what the frame leaves, never
// less than nothing.
void SetOuterWidth(QWidget* w, int width);
void SetOuterHeight(QWidget* w, int height);
void SetLeft(QWidget* w, int left);
void SetTop(QWidget* w, int top);

// An outer placement as a settings file may hold it: any 32-bit values, so
// the arithmetic is done in 64 bits.
struct TPlacement {
  int64_t Left = 0;
  int64_t Top = 0;
  int64_t Width = 0;
  int64_t Height = 0;
};

struct TScreenArea {
  QRect Geometry;
  QRect Available;  // without panels and docks
};

// The screens of the display, the primary one first.
std::vector<TScreenArea> ScreenAreas();

// A placement brought onto the screens: a size larger than the available
// area of its screen is cut to it, one under the minimum raised to it, and
// a window with no visible part on any screen moved onto the primary one.
TPlacement OnScreen(TPlacement p, QSize minimum, const std::vector<TScreenArea>& screens);

// The stored fields a window takes; an empty one keeps the window system's
// choice, unless the screens ask for a change.
struct TStoredPlacement {
  std::optional<int32_t> Left;
  std::optional<int32_t> Top;
  std::optional<int32_t> Width;
  std::optional<int32_t> Height;
};

// Applies a stored outer placement, brought onto the screens first.
// minimum is the smallest outer size the window takes.
void PlaceOnScreen(QWidget* w, const TStoredPlacement& stored, QSize minimum);

// A size of 0 or less keeps the font the control was designed with.
void SetFontSize(QWidget* w, int points);
int FontSize(const QWidget* w);

// A stored outer size is applied before the window is on screen, when its
// frame is not known yet; applied again once the frame is there, the size
// does not grow by the frame from one run to the next.
class TPendingOuterSize {
 public:
  void Set(QSize outer) { outer_ = outer; }
  // Call on show and move.
  void ApplyWhenFramed(QWidget* w);

 private:
  std::optional<QSize> outer_;
};
