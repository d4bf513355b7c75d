#include "ui/window_geometry.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <optional>
#include <utility>

namespace {

// Names a window a tool bar once the window system has it: Qt names the
// kind only on a window that exists, which it makes at the first show.
class TToolBarKind : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::WinIdChange)
      static_cast<QWidget*>(watched)->setAttribute(Qt::WA_X11NetWmWindowTypeToolBar);
    return false;
  }
};

// How often and how long a placement looks for a frame that came unseen.
constexpr int kLookMs = 25;
constexpr int kLooks = 400;  // 10 s

// The frame around a window on screen, fresh from the window system. The
// frame a widget keeps may be one seen half built while the window manager
// took the window in (with a side of negative width, or none where the title
// bar came later) and is only renewed when the window moves or resizes.
std::optional<QMargins> KnownFrame(const QWidget* w) {
  const QWindow* handle = w->windowHandle();
  if (handle == nullptr || !handle->isExposed()) return std::nullopt;
  const QMargins m = handle->frameMargins();
  if (m.isNull() || m.left() < 0 || m.top() < 0 || m.right() < 0 || m.bottom() < 0) {
    return std::nullopt;
  }
  return m;
}

// Moves the window's frame to the point. With the frame known the client
// area is placed, as the widget's own move would trust the frame it keeps.
void MoveOuter(QWidget* w, QPoint to) {
  if (const std::optional<QMargins> frame = KnownFrame(w)) {
    w->setGeometry(QRect(to + QPoint(frame->left(), frame->top()), w->size()));
  } else {
    w->move(to);
  }
}

// On screen with its frame known: a window manager still taking the window
// in may set the frame first and then ignore a move asked for meanwhile.
bool Framed(const QWidget* w) {
  return KnownFrame(w).has_value();
}

int64_t Overlap(int64_t from1, int64_t length1, int64_t from2, int64_t length2) {
  return std::max<int64_t>(0, std::min(from1 + length1, from2 + length2) - std::max(from1, from2));
}

int64_t OverlapArea(const TPlacement& p, const QRect& r) {
  return Overlap(p.Left, p.Width, r.left(), r.width()) *
         Overlap(p.Top, p.Height, r.top(), r.height());
}

// The screen that shows most of the placement, else the primary one.
const TScreenArea& HomeScreen(const TPlacement& p, const std::vector<TScreenArea>& screens) {
  const TScreenArea* home = &screens.front();
  int64_t best = 0;
  for (const TScreenArea& s : screens) {
    const int64_t area = OverlapArea(p, s.Available);
    if (area > best) {
      best = area;
      home = &s;
    }
  }
  return *home;
}

int64_t FitExtent(int64_t extent, int64_t minimum, int64_t available) {
  return std::max(minimum, std::min(extent, available));
}

// The nearest start from which the extent lies within the area, where it fits.
int64_t FitStart(int64_t start, int64_t extent, int64_t areaStart, int64_t areaLength) {
  return std::max(areaStart, std::min(start, areaStart + areaLength - extent));
}

}  // namespace

std::vector<TScreenArea> ScreenAreas() {
  std::vector<TScreenArea> areas;
  QList<QScreen*> screens = QGuiApplication::screens();
  QScreen* primary = QGuiApplication::primaryScreen();
  if (primary != nullptr) areas.push_back({primary->geometry(), primary->availableGeometry()});
  for (QScreen* s : screens) {
    if (s != primary) areas.push_back({s->geometry(), s->availableGeometry()});
  }
  return areas;
}

TPlacement OnScreen(TPlacement p, QSize minimum, const std::vector<TScreenArea>& screens) {
  if (screens.empty()) {
    p.Width = std::max<int64_t>(p.Width, minimum.width());
    p.Height = std::max<int64_t>(p.Height, minimum.height());
    return p;
  }
  const QRect area = HomeScreen(p, screens).Available;
  p.Width = FitExtent(p.Width, minimum.width(), area.width());
  p.Height = FitExtent(p.Height, minimum.height(), area.height());
  const bool visible = std::any_of(screens.begin(), screens.end(), [&p](const TScreenArea& s) {
    return OverlapArea(p, s.Geometry) > 0;
  });
  if (!visible) {
    const QRect primary = screens.front().Available;
    p.Left = FitStart(p.Left, p.Width, primary.left(), primary.width());
    p.Top = FitStart(p.Top, p.Height, primary.top(), primary.height());
  }
  return p;
}

void MakeToolWindow(QWidget* w) {
  w->setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                    Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  w->installEventFilter(new TToolBarKind(w));
}

void PlaceBeside(QWidget* w, const QWidget* other) {
  const QRect o = OuterGeometry(other);
  const QRect area = other->screen()->availableGeometry();
  const int width = OuterWidth(w);
  int left = o.right() + 1;
  if (left + width > area.right() + 1 && o.left() - width >= area.left()) left = o.left() - width;
  SetLeft(w, int(FitStart(left, width, area.left(), area.width())));
  SetTop(w, int(FitStart(o.top(), OuterHeight(w), area.top(), area.height())));
}

void PlaceOnScreen(QWidget* w, const TStoredPlacement& stored, QSize minimum) {
  const QRect now = OuterGeometry(w);
  const TPlacement want{stored.Left.value_or(now.left()), stored.Top.value_or(now.top()),
                        stored.Width.value_or(now.width()), stored.Height.value_or(now.height())};
  const TPlacement fit = OnScreen(want, minimum, ScreenAreas());
  // The values computed fit the screens, so they fit 32 bits.
  if (stored.Height || fit.Height != want.Height) SetOuterHeight(w, int(fit.Height));
  if (stored.Width || fit.Width != want.Width) SetOuterWidth(w, int(fit.Width));
  if (stored.Left || fit.Left != want.Left) SetLeft(w, int(fit.Left));
  if (stored.Top || fit.Top != want.Top) SetTop(w, int(fit.Top));
}

QRect OuterGeometry(const QWidget* w) {
  const std::optional<QMargins> frame = KnownFrame(w);
  return frame ? w->geometry().marginsAdded(*frame) : w->frameGeometry();
}

QSize FrameExtra(const QWidget* w) {
  return (OuterGeometry(w).size() - w->geometry().size()).expandedTo({0, 0});
}

int OuterWidth(const QWidget* w) {
  return OuterGeometry(w).width();
}
QSize MinimumOuterSize(const QWidget* w) {
  return w->minimumSize() + FrameExtra(w);
}

int OuterHeight(const QWidget* w) {
  return OuterGeometry(w).height();
}

void SetOuterWidth(QWidget* w, int width) {
  w->resize(std::max(0, width - FrameExtra(w).width()), w->height());
}

void SetOuterHeight(QWidget* w, int height) {
  w->resize(w->width(), std::max(0, height - FrameExtra(w).height()));
}

void SetLeft(QWidget* w, int left) {
  MoveOuter(w, {left, OuterGeometry(w).top()});
}
void SetTop(QWidget* w, int top) {
  MoveOuter(w, {OuterGeometry(w).left(), top});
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

void TFramedPlacement::Set(QWidget* w, std::function<void()> place) {
  place();
  place_ = Framed(w) ? nullptr : std::move(place);
}

void TFramedPlacement::Update(QWidget* w) {
  if (!place_ || PlaceIfFramed(w) || looks_ > 0 || !w->isVisible()) return;
  looks_ = kLooks;
  LookAgain(w);
}

bool TFramedPlacement::PlaceIfFramed(QWidget* w) {
  if (!Framed(w)) return false;
  looks_ = 0;
  std::exchange(place_, nullptr)();
  return true;
}

void TFramedPlacement::LookAgain(QWidget* w) {
  // The timer belongs to the window, which owns this placement too.
  QTimer::singleShot(kLookMs, w, [this, w] {
    if (!place_ || PlaceIfFramed(w)) return;
    if (--looks_ > 0) LookAgain(w);
  });
}

std::function<void()> KeepOuterSize(QWidget* w) {
  return [w, outer = OuterGeometry(w).size()] {
    SetOuterHeight(w, outer.height());
    SetOuterWidth(w, outer.width());
  };
}
