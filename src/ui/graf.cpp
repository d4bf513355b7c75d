/*
 * Runs the main chart window: it draws the chart into an image, shows the values under the mouse
 * and drives the counter port and the settings. Clicks, scrolling and resizing only raise request
 * flags, which the Timer1 tick serves in a fixed order every 400 ms, so a burst of events costs
 * one redraw. RenderChart fills the image and the labels, and paintEvent copies the image to the
 * screen. The tick uses fparam and fMonitor without a null test, so both must exist whenever the
 * event loop can run it.
 */
#include "ui/graf.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <algorithm>

#include "chart/gr_types.h"
#include "chart/picture.h"
#include "chart/readout.h"
#include "chart/render.h"
#include "chart/surface.h"
#include "common/checked.h"
#include "common/text.h"
#include "net/publishing.h"
#include "platform/files.h"
#include "store/ion_rec.h"
#include "store/store.h"
#include "ui/counter_link.h"
#include "ui/handler_guard.h"
#include "ui/monitor.h"
#include "ui/network_page.h"
#include "ui/param.h"
#include "ui/requests.h"
#include "ui/window_geometry.h"

TForm1* Form1 = nullptr;

namespace {

constexpr int kBarHeight = 24;  // ToolBar1 and ToolBar2
constexpr int kLabel6Height = 16;
constexpr int kLabel5Width = 17;
constexpr int kSplitter3Width = 8;
constexpr int kSplitter2Width = 9;
constexpr int kEleftWidth = 56;
constexpr int kErightWidth = 67;
// The smallest outer size of the window, frame included; UpdateMinimumSize takes the frame off for
// Qt, whose minimum covers the client area alone.
constexpr int kMinWidth = 350;
constexpr int kMinHeight = 300;
const QColor kCream(255, 251, 240);
const QColor kAqua(0, 255, 255);

void SetBackground(QWidget* w, const QColor& c) {
  QPalette p = w->palette();
  p.setColor(QPalette::Window, c);
  w->setPalette(p);
  // A child widget normally lets its parent's background show through, so the palette colour alone
  // would not be seen.
  w->setAutoFillBackground(true);
}

void SetTextColor(QWidget* w, TColor c) {
  QPalette p = w->palette();
  // Labels draw their text with WindowText and line edits with Text; setting both lets one helper
  // serve either kind.
  p.setColor(QPalette::WindowText, ToQColor(c));
  p.setColor(QPalette::Text, ToQColor(c));
  w->setPalette(p);
}

void SetBold(QWidget* w) {
  QFont f = w->font();
  f.setBold(true);
  w->setFont(f);
}

TClickLabel* ToggleLabel(const char* name, const char* hint, QWidget* parent) {
  auto* l = new TClickLabel("<<", parent);
  l->setObjectName(name);
  l->setToolTip(hint);
  SetBackground(l, kAqua);
  SetBold(l);
  l->setCursor(Qt::PointingHandCursor);
  l->resize(kLabel5Width, kLabel6Height);
  return l;
}

QLabel* CreamLabel(const char* name, const char* text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  SetBackground(l, kCream);
  return l;
}

QScrollBar* ScrollBar(const char* name, Qt::Orientation o, int min, int max, int pos, int small,
                      int large, QWidget* parent) {
  auto* b = new QScrollBar(o, parent);
  b->setObjectName(name);
  // The range comes before the value: a new bar spans 0 to 99, so the 10000 of sbr would be cut to
  // 99 if it were set first.
  b->setRange(min, max);
  b->setValue(pos);
  b->setSingleStep(small);
  b->setPageStep(large);
  return b;
}

TScrollPos PosOf(const QScrollBar* b) {
  return {b->minimum(), b->maximum(), b->value()};
}

// Places the visible children of a tool bar left to right.
void FlowLeftToRight(QWidget* bar) {
  int x = 0;
  // Children come in the order they were created, so the order of creation in MakeTopBar and
  // MakeBottomBar is the order on screen.
  for (QObject* o : bar->children()) {
    auto* w = qobject_cast<QWidget*>(o);
    // The test is isHidden, not isVisible: until the window is first shown its children are not
    // visible, and all of them would be skipped.
    if (w == nullptr || w->isHidden()) continue;
    w->move(x, (bar->height() - w->height()) / 2);
    x += w->width();
  }
}

}  // namespace

// Half is the height between the tool bars, less Label6, shared by sbT above and sbb below. A
// height of 300 gives 300 - 48 - 16 = 236 and Half 118; sbb starts at 24 + 118 + 10 = 152 and is
// 108 high, so it ends at 260, just where Label6 begins (300 - 40). The max calls keep lengths
// from going negative and the plot's edges from crossing in a tiny window.
TFormLayout FormLayout(int clientWidth, int clientHeight) {
  TFormLayout l{};
  const int inner = CheckedSub(CheckedSub(clientHeight, 2 * kBarHeight), kLabel6Height);
  l.Half = std::max(0, CheckedDiv(inner, 2));
  l.sbbTop = CheckedAdd(kBarHeight, CheckedAdd(l.Half, 10));
  l.sbbHeight = std::max(0, l.Half - 10);
  l.sbTHeight = l.Half;
  l.Label6Top = std::max(0, CheckedSub(clientHeight, kBarHeight + kLabel6Height));
  l.PlotTop = 2;
  l.PlotLeft = 2;
  l.PlotRight = std::max(l.PlotLeft, CheckedSub(clientWidth, kImLeft + 2));
  // What the two horizontal bars cannot have: 17 + 9 + 8 + 56 + 67 = 157. A client width of 557
  // leaves 400, so sbL and sbr get 200 each.
  const int fixed = kLabel5Width + kSplitter2Width + kSplitter3Width + kEleftWidth + kErightWidth;
  l.BarWidth = std::max(0, CheckedDiv(CheckedSub(clientWidth, fixed), 2));
  l.PlotBottom = std::max(l.PlotTop, CheckedSub(clientHeight, kImTop + kBarHeight + 2));
  return l;
}

// Raises each side to its minimum separately; calling it with {0, 0} therefore yields the minimum
// size itself, which is how RestoreSettings and UpdateMinimumSize use it.
QSize FormCanResize(QSize proposed) {
  return {std::max(kMinWidth, proposed.width()), std::max(kMinHeight, proposed.height())};
}

// The window goes to the left of the main one if it fits there: with the main window at 300 and a
// width of 200 it lands at 100. With the main window at 100 the result would be -100, off the
// screen edge, so it is put over the chart instead, a little inside its corner.
QPoint ParamPlace(int mainLeft, int mainTop, int paramWidth) {
  const int left = CheckedSub(mainLeft, paramWidth);
  if (left >= 0) return {left, mainTop};
  return {CheckedAdd(mainLeft, kImLeft + 30), CheckedAdd(mainTop, kImTop + 50)};
}

// The file and the counter can both be named, as the two switches are tested independently; a
// lostPort of 0 adds nothing.
std::string CaptionText(bool fromFile, bool fromCounter, const std::string& inputFile,
                        int32_t lostPort) {
  std::string caption = "Velmora 7K chart ";
  if (fromFile) caption += ": file <" + ExtractFileName(inputFile) + ">";
  if (fromCounter) caption += " :Counter";
  if (lostPort != 0) caption += " - no signal on COM" + std::to_string(lostPort);
  return caption;
}

void TClickLabel::mouseReleaseEvent(QMouseEvent* e) {
  QLabel::mouseReleaseEvent(e);
  // Qt sends the release to the label that was pressed even when the mouse has left it, so the
  // position test lets the user cancel a click by dragging away.
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && OnClick) {
    RunHandler(OnClick);
  }
}

TForm1::TForm1() : im_(NewChartSurface()) {
  setObjectName("Form1");
  setWindowTitle("Velmora 7k  chart");
  // Without tracking, moves would arrive only while a mouse button is held, and the readout would
  // not follow the pointer.
  setMouseTracking(true);
  etop = CreamLabel("etop", "", this);
  etop->setGeometry(24, 40, 60, 13);
  etop->hide();
  ebottom = CreamLabel("ebottom", "", this);
  ebottom->setGeometry(24, 216, 60, 13);
  ebottom->hide();
  MakeBottomBar();
  MakeTopBar();
  // Has to follow MakeTopBar, because it wires up sbL and sbr, which are created there.
  MakeScrollBars();
  Label6 = ToggleLabel("Label6", "Counter data", this);
  Label6->OnClick = [this] { Label6Click(); };
  // The chart's cross-hair is the window's own cursor; its children keep
  // theirs, so it never shows over bars and fields.
  for (QWidget* w : {ToolBar1, ToolBar2, static_cast<QWidget*>(sbT), static_cast<QWidget*>(sbb)})
    w->setCursor(Qt::ArrowCursor);
  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(400);
  connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
  Timer1->start();
  UpdateMinimumSize();
  resize(542, 258);
  // Last, since it renders the chart from the positions of the bars and restores saved values into
  // them.
  FormCreate();
}

TForm1::~TForm1() {
  FormDestroy();
}

void TForm1::MakeTopBar() {
  ToolBar2 = new QWidget(this);
  ToolBar2->setObjectName("ToolBar2");
  ToolBar2->setAutoFillBackground(true);
  Label5 = ToggleLabel("Label5", "Properties", ToolBar2);
  Label5->OnClick = [this] { Label5Click(); };
  Splitter3 = new QWidget(ToolBar2);
  Splitter3->setObjectName("Splitter3");
  Splitter3->resize(kSplitter3Width, kBarHeight);
  sbL = ScrollBar("sbL", Qt::Horizontal, -9, 100, 1, 1, 2, ToolBar2);
  sbL->setToolTip("Scale (point:measuries)");
  eleft = CreamLabel("eleft", "", ToolBar2);
  eleft->resize(kEleftWidth, 16);
  Splitter2 = new QWidget(ToolBar2);
  Splitter2->setObjectName("Splitter2");
  Splitter2->resize(kSplitter2Width, kBarHeight);
  sbr = ScrollBar("sbr", Qt::Horizontal, 0, 10000, 10000, 1, 100, ToolBar2);
  sbr->setToolTip("File position");
  eright = CreamLabel("eright", "", ToolBar2);
  eright->resize(kErightWidth, 16);
}

void TForm1::MakeBottomBar() {
  ToolBar1 = new QWidget(this);
  ToolBar1->setObjectName("ToolBar1");
  ToolBar1->setAutoFillBackground(true);
  lVert = CreamLabel("lVert", "12th/grid", ToolBar1);
  SetBold(lVert);
  lVert->resize(53, 16);
  // Hidden, so the flow leaves no gap for it, yet ApplyLabels keeps its text current like that of
  // etop and ebottom.
  lVert->hide();
  const auto field = [this](const char* name, int width) {
    auto* e = new QLineEdit(ToolBar1);
    e->setObjectName(name);
    e->setReadOnly(true);
    SetBold(e);
    e->resize(width, 22);
    return e;
  };
  const auto label = [this](const char* name, const char* caption, int width) {
    auto* l = new QLabel(caption, ToolBar1);
    l->setObjectName(name);
    l->resize(width, 16);
    return l;
  };
  Label3 = label("Label3", "  Ion+ ", 30);
  SetTextColor(Label3, 8388863);
  eplus = field("eplus", 57);
  Label4 = label("Label4", "  Ion- ", 27);
  SetTextColor(Label4, clBlue);
  eminus = field("eminus", 57);
  LPlus = label("LPlus", "   +/-  ", 29);
  SetTextColor(LPlus, clRatio);
  eprocent = field("eprocent", 49);
  Label1 = label("Label1", " Time  ", 32);
  etime = field("etime", 68);
  Label2 = label("Label2", " Date   ", 35);
  eDate = field("eDate", 64);
}

void TForm1::MakeScrollBars() {
  sbT = ScrollBar("sbT", Qt::Vertical, 1, 1000, 980, 1, 10, this);
  // Only the position is final here; FormResize sets the height and leaves the top alone.
  sbT->setGeometry(0, kImTop, 16, 0);
  sbb = ScrollBar("sbb", Qt::Vertical, 0, 99, 99, 1, 4, this);
  sbb->resize(16, 0);
  for (QScrollBar* b : {sbL, sbr, sbT, sbb}) {
    // Click and Tab give the keyboard to a bar: arrows, pages, Home and End.
    b->setFocusPolicy(Qt::StrongFocus);
    // All four bars share this handler. actionTriggered comes from the user's actions and not from
    // setValue, so restoring settings does not set it off. Qt emits it before value() has changed,
    // which does no harm here because the handler only raises a flag and the bars are read at a
    // later tick.
    connect(b, &QScrollBar::actionTriggered, this, Guarded([this] { sbLScroll(); }));
  }
  sbL->installEventFilter(this);
  sbr->installEventFilter(this);
}

void TForm1::FormCreate() {
  CreateCounterPort();
  // The lines must exist before they get their colours, and the first render follows them.
  CreateChartObjects();
  LinePlus->Color = clRed;
  SetTextColor(eplus, clRed);
  LineMinus->Color = clBlue;
  SetTextColor(eminus, clBlue);
  LineRatio->Color = clRatio;
  SetTextColor(eprocent, clRatio);
  // Counted once the store has been opened and the log trimmed. Cutting records off the front
  // afterwards would shift the rest, and this index would no longer mark where the readings of
  // this run begin.
  CounterBase = FileRecCount(CounterFile);
  RenderChart();
  settingsLoaded_ = LoadCfg();
  if (settingsLoaded_) RestoreSettings();
}

void TForm1::RestoreSettings() {
  // Zero or less counts as not stored: Cfg starts out zeroed, and a short settings file leaves its
  // later fields that way.
  const auto positive = [](int32_t v) { return v > 0 ? std::optional(v) : std::nullopt; };
  PlaceOnScreen(this,
                {positive(Cfg.FormLeft), positive(Cfg.FormTop), positive(Cfg.FormWidth),
                 positive(Cfg.FormHeight)},
                FormCanResize({0, 0}));
  if (Cfg.FormHeight > 0 || Cfg.FormWidth > 0) restoredSize_.Set(this, KeepOuterSize(this));
  // Qt limits each value to the bar's range, so a stored position outside it ends up at the nearer
  // end.
  sbb->setValue(Cfg.sbbPos);
  sbT->setValue(Cfg.sbTPos);
  sbL->setValue(Cfg.sbLPos);
  sbr->setValue(Cfg.sbrPos);
  // Any other number, such as the 0 of a fresh record, opens no port. The opening itself is left
  // to the first tick.
  if (Cfg.PortNum >= 1 && Cfg.PortNum <= 4) {
    PortRequest = 1;
    PortUnattended = true;
  }
  // Only noted here, so that restoring does not depend on the tool windows having been created.
  ParamShowPending = Cfg.ParamVisible != 0;
  MonitorShowPending = Cfg.MonVisible != 0;
}

// The order matters. The timer stops first, so no tick meets half-freed objects, and the settings
// are read while the bars still exist. Closing the port may hand over one last reading, whose
// hooks read Field, so the chart objects are freed only after that, and the acquisition and the
// port last.
void TForm1::FormDestroy() {
  Timer1->stop();
  StoreSettings();
  SaveCfg();
  CloseCounterPort();
  FreeChartObjects();
  FreeCounterPort();
}

void TForm1::StoreSettings() {
  const QRect outer = OuterGeometry(this);
  Cfg.FormHeight = outer.height();
  Cfg.FormWidth = outer.width();
  // At least 10, because RestoreSettings takes zero or less as not stored: a window at -8 is saved
  // as 10 and still counts as placed.
  Cfg.FormLeft = std::max(10, outer.left());
  Cfg.FormTop = std::max(10, outer.top());
  Cfg.sbLPos = sbL->value();
  Cfg.sbrPos = sbr->value();
  Cfg.sbTPos = sbT->value();
  Cfg.sbbPos = sbb->value();
}

// Qt's minimum leaves out the frame, so it is taken off: with a frame of 16 by 39, the outer 350
// by 300 become 334 by 261. Called again on showing and moving, as the frame may not be known
// before the window is on screen and may change with it.
void TForm1::UpdateMinimumSize() {
  const QSize min = FormCanResize({0, 0}) - FrameExtra(this);
  if (minimumSize() != min) setMinimumSize(min);
}

void TForm1::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  UpdateMinimumSize();
  restoredSize_.Update(this);
}

void TForm1::moveEvent(QMoveEvent* e) {
  QWidget::moveEvent(e);
  UpdateMinimumSize();
  restoredSize_.Update(this);
}

void TForm1::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  RunHandler([this] { FormResize(); });
}

void TForm1::FormResize() {
  const TFormLayout l = FormLayout(width(), height());
  ToolBar2->setGeometry(0, 0, width(), kBarHeight);
  ToolBar1->setGeometry(0, std::max(0, height() - kBarHeight), width(), kBarHeight);
  sbb->setGeometry(0, l.sbbTop, 16, l.sbbHeight);
  sbT->resize(16, l.sbTHeight);
  Label6->move(0, l.Label6Top);
  sbL->resize(l.BarWidth, 16);
  sbr->resize(l.BarWidth, 16);
  // Has to follow the resizing of sbL and sbr, since each child is placed at the sum of the widths
  // before it.
  FlowLeftToRight(ToolBar2);
  FlowLeftToRight(ToolBar1);
  Field->PlotRight = l.PlotRight;
  Field->PlotTop = l.PlotTop;
  Field->PlotBottom = l.PlotBottom;
  Field->PlotLeft = l.PlotLeft;
  // The surface follows the plot, so a wide window shows the whole chart.
  ResizeChartSurface(im_,
                     ChartSurfaceSize(l.PlotRight, l.PlotBottom, LocaleLegendWidth(FormatSettings),
                                      screen()->virtualSize()));
  RedrawRequest = 1;
}

// Closing the main window ends the program, modal boxes included.
void TForm1::closeEvent(QCloseEvent* e) {
  QWidget::closeEvent(e);
  QCoreApplication::exit(0);
}

void TForm1::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Copies the finished image and computes nothing, so uncovering the window costs no new render.
  p.drawImage(kImLeft, kImTop, im_);
}

void TForm1::mouseReleaseEvent(QMouseEvent* e) {
  QWidget::mouseReleaseEvent(e);
  if (e->button() == Qt::LeftButton) RunHandler([this] { FormClick(); });
}

void TForm1::mouseMoveEvent(QMouseEvent* e) {
  QWidget::mouseMoveEvent(e);
  const QPoint p = e->position().toPoint();
  RunHandler([this, p] { im1MouseMove(p.x(), p.y()); });
}

void TForm1::FormClick() {
  RedrawRequest = 1;
}

void TForm1::sbLScroll() {
  RedrawRequest = 1;
}

void TForm1::sbLExit() {}

bool TForm1::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::FocusOut && (watched == sbL || watched == sbr)) {
    RunHandler([this] { sbLExit(); });
  }
  return QWidget::eventFilter(watched, e);
}

void TForm1::im1MouseMove(int X, int Y) {
  // The cursor is set on every move, but the five fields are rewritten only when the readout
  // reports a change; otherwise they keep the last values shown.
  const TReadout r = PointReadout(X, Y);
  setCursor(r.Cursor == crCross ? Qt::CrossCursor : Qt::ArrowCursor);
  if (!r.Changed) return;
  eplus->setText(QString::fromStdString(r.eplus));
  eminus->setText(QString::fromStdString(r.eminus));
  eprocent->setText(QString::fromStdString(r.eprocent));
  etime->setText(QString::fromStdString(r.etime));
  eDate->setText(QString::fromStdString(r.eDate));
}

TScrollBars TForm1::Bars() const {
  return {PosOf(sbL), PosOf(sbr), PosOf(sbT), PosOf(sbb)};
}

void TForm1::RenderChart() {
  // The :: is needed, as the member of the same name hides the free function. The labels are kept
  // because the picture export needs them along with the image.
  labels_ = ::RenderChart(im_, Bars());
  ++renderCount_;
  ApplyLabels();
  // Only schedules the repaint; Qt calls paintEvent afterwards from the event loop.
  update();
}

void TForm1::ApplyLabels() {
  etop->setText(QString::fromStdString(labels_.etop));
  ebottom->setText(QString::fromStdString(labels_.ebottom));
  eleft->setText(QString::fromStdString(labels_.eleft));
  eright->setText(QString::fromStdString(labels_.eright));
  lVert->setText(QString::fromStdString(labels_.lVert));
  sbb->setToolTip(QString::fromStdString(labels_.sbbHint));
  sbT->setToolTip(QString::fromStdString(labels_.sbTHint));
}

void TForm1::Label5Click() {
  if (fparam->isVisible()) {
    Label5->setText("<<");
    fparam->hide();
    return;
  }
  // The position is worked out only while the window has not been placed yet, so later openings
  // leave it where it is.
  if (!ParamPlaced) {
    // Its outer width counts, frame included, so it meets the main window's
    // edge without covering it.
    fparam->Place([this] {
      const QRect main = OuterGeometry(this);
      const QPoint at = ParamPlace(main.left(), main.top(), OuterWidth(fparam));
      SetLeft(fparam, at.x());
      SetTop(fparam, at.y());
    });
  }
  fparam->show();
  Label5->setText(">>");
}

void TForm1::Label6Click() {
  fMonitor->setVisible(!fMonitor->isVisible());
}

// An error ends the tick; flags not yet reached wait for the next one.
void TForm1::Timer1Timer() {
  RunHandler([this] {
    ShowPendingWindows();
    ServeRequests();
    SaveChangedSettings();
  });
}

// A counter left running keeps what was set up through a power cut; a bar
// being dragged writes the file once a tick at most.
void TForm1::SaveChangedSettings() {
  // The run goes on with the record as loaded, where the font buttons step
  // from the stored size; the file gets what the orderly end would write.
  const TCfgRec running = Cfg;
  fMonitor->StoreSettings();
  fparam->StoreSettings();
  StoreSettings();
  // The whole record is compared, so a tick in which nothing changed writes no file, unless the
  // last write failed and has to be tried again.
  SaveCfgChanges();
  Cfg = running;
}

void TForm1::ShowPendingWindows() {
  if (MonitorShowPending) {
    MonitorShowPending = false;
    fMonitor->show();
  }
  if (ParamShowPending) {
    ParamShowPending = false;
    // This is a toggle: with the window hidden it places and shows it and turns the label to ">>",
    // which a bare show() would not do.
    Label5Click();
  }
  // Comes after the pending flags have been served; done earlier, it would record the windows as
  // closed before they had been reopened.
  Cfg.MonVisible = fMonitor->isVisible() ? 1 : 0;
  Cfg.ParamVisible = fparam->isVisible() ? 1 : 0;
}

// Each flag is cleared before its work starts. Work that fails is therefore not repeated at every
// tick, and a request raised meanwhile stays for the next one. The order counts too: a new port is
// selected before the line is served, and a changed line gets its caption within the same tick.
void TForm1::ServeRequests() {
  fparam->ReadSwitches();
  if (PortRequest) {
    PortRequest = 0;
    SelectCounterPort(Cfg.PortNum, PortUnattended);
  }
  if (ServeCounterLine()) CaptionRequest = 1;
  if (MeasureRequest) {
    MeasureRequest = 0;
    SendCounterMeasureTime();
  }
  if (RedrawRequest) {
    RedrawRequest = 0;
    RenderChart();
    fparam->ShowSelectionInfo();
    fparam->ShowInputFileInfo();
  }
  // Comes after the redraw, so a picture asked for together with a change shows the chart with
  // that change.
  if (PictureRequest) {
    PictureRequest = 0;
    ExportPicture(
        im_, labels_,
        {fparam->eSelStart->text().toStdString(), fparam->eSelStop->text().toStdString()});
  }
  if (FontRequest) {
    FontRequest = 0;
    ChangeMonitorFont();
  }
  // Asked at every tick and not on request, because a counter falling silent raises no event; only
  // the passing time shows it.
  const TCounterState counter = CurrentCounterState();
  if (Publishing != nullptr) Publishing->Measuring(counter.Measuring);
  fparam->NetworkPage->ShowStatus(counter.Text);
  if (CaptionRequest) {
    CaptionRequest = 0;
    setWindowTitle(QString::fromStdString(
        CaptionText(Field->FromFile, Field->FromCounter, InputFile, CounterLineLost())));
  }
}

void TForm1::ChangeMonitorFont() {
  // The size stays within 8 to 16: 12 and a step of 1 give 13, 16 and 1 stay at 16, and a stored 0
  // comes out as 8.
  const int size = std::clamp(CheckedAdd(Cfg.MonFontSize, FontDelta), 8, 16);
  fMonitor->show();
  fMonitor->SetFieldFontSize(size);
}
