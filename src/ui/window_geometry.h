// Outer (frame included) placement of top-level windows and font sizes in
// points, as the settings file keeps them.
#pragma once

#include <QSize>
#include <optional>

class QWidget;

int OuterWidth(const QWidget* w);
int OuterHeight(const QWidget* w);
// Sets the outer size; the client area gets what the frame leaves, never
// less than nothing.
void SetOuterWidth(QWidget* w, int width);
void SetOuterHeight(QWidget* w, int height);
void SetLeft(QWidget* w, int left);
void SetTop(QWidget* w, int top);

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
