// Outer (frame included) placement of top-level windows and font sizes in
// points, as the settings file keeps them.
#pragma once

#include <QRect>
#include <QSize>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QWidget;

// The frame's rectangle, from the frame the window system reports now.
QRect OuterGeometry(const QWidget* w);
// What the frame adds to the client area's size; nothing where the window
// has no frame (yet).
QSize FrameExtra(const QWidget* w);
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

// Makes a window a tool window: above its owner, with a title and a close
// box only. Window managers that offer minimise and maximise to every
// utility window (openbox) offer neither to a tool bar, so it is named one
// too.
void MakeToolWindow(QWidget* w);

// Puts a window beside another one, at its right or, where the screen has
// no room there, at its left, keeping it within the screen's available area.
void PlaceBeside(QWidget* w, const QWidget* other);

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

// Placement that depends on the window's frame, which is not known before
// the window is first on screen: done at once with what is known, and again
// once the window is on screen with its frame, so outer sizes and edges come
// out as meant (a stored size does not grow by the frame from one run to the
// next).
class TFramedPlacement {
 public:
  // Runs place now, and once more when the window is first on screen with
  // its frame known.
  void Set(QWidget* w, std::function<void()> place);
  // Call on show and move. Until then it looks again every 25 ms for up to
  // 10 s: a window manager may frame a window without moving it, so that no
  // event tells, and may ignore a move asked for while it takes the window
  // in.
  void Update(QWidget* w);

 private:
  bool PlaceIfFramed(QWidget* w);
  void LookAgain(QWidget* w);

  std::function<void()> place_;
  int looks_ = 0;  // looks left while waiting for the frame
};

// A placement that keeps the outer size the window has now.
std::function<void()> KeepOuterSize(QWidget* w);
