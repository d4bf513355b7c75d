#include "ui/window_geometry.h"

#include <QWidget>
#include <algorithm>

namespace {
QSize FrameExtra(const QWidget* w) {
  return w->frameGeometry().size() - w->geometry().size();
}
}  // namespace

int OuterWidth(const QWidget* w) {
  return w->frameGeometry().width();
}
int OuterHeight(const QWidget* w) {
  return w->frameGeometry().height();
}

void SetOuterWidth(QWidget* w, int width) {
  w->resize(std::max(0, width - FrameExtra(w).width()), w->height());
}

void SetOuterHeight(QWidget* w, int height) {
  w->resize(w->width(), std::max(0, height - FrameExtra(w).height()));
}

void SetLeft(QWidget* w, int left) {
  w->move(left, w->frameGeometry().top());
}
void SetTop(QWidget* w, int top) {
  w->move(w->frameGeometry().left(), top);
}

void SetFontSize(QWidget* w, int points) {
  if (points <= 0) return;
  QFont f = w->font();
  f.setPointSize(points);
  w->setFont(f);
}

int FontSize(const QWidget* w) {
  return w->font().pointSize();
}

void TPendingOuterSize::ApplyWhenFramed(QWidget* w) {
  if (!outer_ || FrameExtra(w).isNull()) return;
  const QSize outer = *outer_;
  outer_.reset();
  SetOuterHeight(w, outer.height());
  SetOuterWidth(w, outer.width());
}
