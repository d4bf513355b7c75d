/*
 * Builds the window of readings, formats them as text lines and keeps a bounded list. A new line
 * enters Edit1 and the text it replaces moves to the top of re, with lines_ counting the list.
 * Size and font changes end in FormResize, which takes its numbers from MonitorLayout. Font size
 * and, after the first start, placement come from Cfg; StoreSettings writes them back, at the
 * latest on destruction.
 */
#include "ui/monitor.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QShowEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <utility>

#include "store/store.h"
#include "ui/requests.h"
#include "ui/window_geometry.h"

TfMonitor* fMonitor = nullptr;

namespace {

constexpr int kColumn = 12;

// The min keeps the unsigned subtraction from wrapping when text is longer than 12 characters;
// such text stays whole. "1234.56" gets 5 spaces in front.
std::string Column(const std::string& text) {
  return std::string(kColumn - std::min<size_t>(kColumn, text.size()), ' ') + text;
}

// Fixed pitch, so that the columns of the list line up.
QFont DesignFont(int points) {
  QFont f("DejaVu Sans Mono", points);
  f.setStyleHint(QFont::Monospace);
  f.setBold(true);
  return f;
}

}  // namespace

// Plus and Minus are shown divided by 100, while the ratio takes them undivided: 123456 and 654321
// give 1234.56, 6543.21 and 0.19. A Minus below 1 gives INF, so zero is never a divisor.
std::string MonitorLine(const TIonRec& rec, const TFormatSettings& fs) {
  const std::string ratio =
      rec.Minus < 1 ? "INF" : FloatToStrFixed2(double(rec.Plus) / double(rec.Minus), fs);
  return TimeText(rec.Time, fs) + Column(FloatToStrFixed2(rec.Plus / 100.0, fs)) +
         Column(FloatToStrFixed2(rec.Minus / 100.0, fs)) + Column(ratio);
}

// Stacks Edit1, Label1 and the list. An outer width of 267, a client height of 252 and heights of
// 24 and 13 put the list at 39, 257 wide and 208 high. The max calls keep a tiny window from
// giving negative sizes.
TMonitorLayout MonitorLayout(int outerWidth, int clientHeight, int edit1Height, int label1Height) {
  TMonitorLayout l{};
  l.Label1Top = edit1Height;
  l.reTop = edit1Height + label1Height + 2;
  l.reWidth = std::max(0, outerWidth - 10);
  l.reHeight = std::max(0, clientHeight - l.reTop - 5);
  l.Edit1Width = std::max(0, outerWidth - 5);
  return l;
}

TfMonitor::TfMonitor(QWidget* parent, bool firstStart) : QWidget(parent) {
  MakeToolWindow(this);
  setObjectName("fMonitor");
  setWindowTitle("Counter data");
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);
  // The window system's smallest usable tool window, for placements of 0.
  setMinimumSize(120, 60);
  move(192, 103);
  resize(267, 252);

  Edit1 = new QLineEdit("Start", this);
  Edit1->setObjectName("Edit1");
  Edit1->setFont(DesignFont(10));
  Edit1->setGeometry(0, 0, 265, 24);

  Label1 = new QLabel("Time          Ion+          Ion-            +/-", this);
  Label1->setObjectName("Label1");
  Label1->setFont(DesignFont(8));
  Label1->setGeometry(0, 40, 220, 13);

  re = new QPlainTextEdit(this);
  re->setObjectName("re");
  re->setFont(DesignFont(10));
  re->setReadOnly(true);
  re->setLineWrapMode(QPlainTextEdit::NoWrap);
  re->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  re->setGeometry(0, 56, 265, 145);

  FormCreate(firstStart);
}

TfMonitor::~TfMonitor() {
  FormDestroy();
}

void TfMonitor::FormCreate(bool firstStart) {
  // At a first start there is no placement to restore: the window keeps its
  // design size and goes beside the main window when it is first shown.
  besidePending_ = firstStart;
  if (firstStart) {
    resize(std::max(width(), FullLineWidth()), height());
  } else {
    PlaceOnScreen(this, {Cfg.MonLeft, Cfg.MonTop, Cfg.MonWidth, Cfg.MonHeight},
                  MinimumOuterSize(this));
    placement_.Set(this, KeepOuterSize(this));
  }
  SetFontSize(Edit1, Cfg.MonFontSize);
  SetFontSize(re, Cfg.MonFontSize);
  SetFontSize(Label1, Cfg.MonFontSize);
  FitHeights();
  RedrawRequest = 1;
}

// The client width that shows a whole line of the list.
int TfMonitor::FullLineWidth() const {
  const TIonRec sample{0.99999, 123456, 654321};  // 23:59:59
  const QString line = QString::fromStdString(MonitorLine(sample, FormatSettings));
  const int margins = 2 * (re->frameWidth() + int(re->document()->documentMargin()) + 1);
  // Frame, document margin and scroll bar take room from the text, so they are added to its width.
  const int list = re->fontMetrics().horizontalAdvance(line) + margins +
                   re->verticalScrollBar()->sizeHint().width();
  return list + 10;  // the list is 10 pixels narrower than the window
}

// re can still be read here, as child widgets are deleted later, by the base class destructor.
void TfMonitor::FormDestroy() {
  StoreSettings();
  MonitorGone = true;
}

void TfMonitor::StoreSettings() {
  const QRect outer = OuterGeometry(this);
  Cfg.MonLeft = outer.left();
  Cfg.MonTop = outer.top();
  Cfg.MonHeight = outer.height();
  Cfg.MonWidth = outer.width();
  Cfg.MonFontSize = FontSize(re);
}

void TfMonitor::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  FormResize();
}

void TfMonitor::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (!e->spontaneous()) FormShow();
  // The exchange clears the flag at the first show, so a later show doesn't move the window beside
  // its parent again.
  if (std::exchange(besidePending_, false) && parentWidget() != nullptr) {
    placement_.Set(this, [this] { PlaceBeside(this, parentWidget()); });
  }
  placement_.Update(this);
}

void TfMonitor::moveEvent(QMoveEvent* e) {
  QWidget::moveEvent(e);
  placement_.Update(this);
}

void TfMonitor::FormResize() {
  const TMonitorLayout l =
      MonitorLayout(OuterWidth(this), height(), Edit1->height(), Label1->height());
  Label1->move(Label1->x(), l.Label1Top);
  re->setGeometry(re->x(), l.reTop, l.reWidth, l.reHeight);
  Edit1->resize(l.Edit1Width, Edit1->height());
}

void TfMonitor::FormShow() {
  SetFontSize(Edit1, Cfg.MonFontSize);
  SetFontSize(this, Cfg.MonFontSize);
  SetFontSize(Label1, Cfg.MonFontSize);
  FitHeights();
}

void TfMonitor::SetFieldFontSize(int points) {
  SetFontSize(Edit1, points);
  SetFontSize(Label1, points);
  SetFontSize(re, points);
  FitHeights();
}

// The edit box follows its font's height and the label its text, as
// auto-sized controls do.
void TfMonitor::FitHeights() {
  // Both heights have to be set before FormResize, which places Label1 and the list by them.
  Edit1->resize(Edit1->width(), std::max(24, Edit1->sizeHint().height()));
  Label1->resize(Label1->sizeHint().expandedTo(QSize(220, 13)));
  FormResize();
}

void TfMonitor::AddReading(const TIonRec& reading) {
  if (reading.Time == 0) return;
  const QString line = QString::fromStdString(MonitorLine(reading, FormatSettings));
  // At 2001 lines the last one, index 2000, goes before the insert, so the list never grows past
  // kMaxLines.
  if (lines_ > kMaxLines - 1) DropLine(kMaxLines - 1);
  // The first reading pushes the initial "Start" into the list this way.
  InsertTop(Edit1->text());
  Edit1->setText(line);
}

void TfMonitor::InsertTop(const QString& text) {
  if (lines_ == 0) {
    // An empty document already has one block; inserting text and a line break would leave it as
    // an empty last line.
    re->setPlainText(text);
  } else {
    QTextCursor c(re->document());
    c.movePosition(QTextCursor::Start);
    c.insertText(text + '\n');
  }
  ++lines_;
}

// index has to be above 0, since the selection starts one position before the block. With lines
// "a" and "b", index 1 selects from position 1 to 3: the break and "b".
void TfMonitor::DropLine(int index) {
  const QTextBlock block = re->document()->findBlockByNumber(index);
  QTextCursor c(re->document());
  // Takes the line break before it too, so no empty line is left.
  c.setPosition(block.position() - 1);
  c.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
  c.removeSelectedText();
  --lines_;
}

// An index past the end gives an empty string.
QString TfMonitor::Line(int index) const {
  return re->document()->findBlockByNumber(index).text();
}
