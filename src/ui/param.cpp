/*
 * Builds the tabbed Properties window and turns clicks on it into changes of shared state and
 * requests to the refresh loop. Handlers write to Cfg, InputFile, Field and the like, then raise a
 * request flag; redrawing, the port, the font and the picture are left to the loop, while opening
 * and exporting files is done in the handler itself. The constructor builds the pages first, then
 * FormCreate fills them from Cfg. The check boxes return to Cfg through StoreSettings, so the
 * settings file has to be written after that call.
 */
#include "ui/param.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <array>
#include <optional>
#include <utility>

#include "chart/gr_types.h"
#include "chart/selection_export.h"
#include "common/messages.h"
#include "common/text.h"
#include "platform/files.h"
#include "store/ion_rec.h"
#include "store/store.h"
#include "ui/counter_link.h"
#include "ui/dialogs.h"
#include "ui/handler_guard.h"
#include "ui/network_page.h"
#include "ui/requests.h"

// Set by CreateWindows and null again after DestroyWindows, so code that may run outside that span
// tests it first.
Tfparam* fparam = nullptr;

namespace {

const char* const kDatFilter = "DATA files (*.DAT)|*.DAT";
const QColor kCream(255, 251, 240);

// Hands the widget back, so that creating, naming and storing it fit in one expression.
template <typename T>
T* Named(T* w, const char* name) {
  w->setObjectName(name);
  return w;
}

// The text given here is only a filler until SetInfo writes the first real value. Only the Base
// colour of the palette changes; the text keeps the colour of the style.
QLineEdit* InfoField(const char* name, QWidget* parent) {
  auto* e = Named(new QLineEdit("EDIT1", parent), name);
  e->setReadOnly(true);
  QPalette p = e->palette();
  p.setColor(QPalette::Base, kCream);
  e->setPalette(p);
  return e;
}

// The icon comes from the parent's style, so parent must not be null.
QToolButton* FlatButton(const char* name, const char* hint, QStyle::StandardPixmap icon,
                        QWidget* parent) {
  auto* b = Named(new QToolButton(parent), name);
  b->setAutoRaise(true);
  b->setToolTip(hint);
  b->setIcon(parent->style()->standardIcon(icon));
  return b;
}

// A radio button reports a click only when it becomes checked: clicking
// the one already chosen neither reopens the port nor resends the command.
template <typename F>
void WhenChecked(QRadioButton* button, F handler) {
  QObject::connect(button, &QRadioButton::toggled, button, [handler](bool checked) {
    // One click toggles two buttons: the one losing the choice reports false and is passed over
    // here.
    if (checked) RunHandler(handler);
  });
}

// The tooltip repeats the whole text for a field too narrow to show it. Without withHint the
// tooltip stays as it was.
void SetInfo(QLineEdit* field, const std::string& text, bool withHint) {
  field->setText(QString::fromStdString(text));
  if (withHint) field->setToolTip(field->text());
}

}  // namespace

std::string InfoText(double oleTime) {
  return TimeText(oleTime, FormatSettings) + " " + DateText(oleTime, FormatSettings);
}

Tfparam::Tfparam(TDialogs& dialogs, QWidget* parent) : QWidget(parent), dialogs_(dialogs) {
  // A widget with a parent would be embedded in it; the tool window flags make this one a window
  // of its own, still owned by the parent.
  MakeToolWindow(this);
  setObjectName("fparam");
  setWindowTitle("Properties");
  PageControl1 = Named(new QTabWidget(this), "PageControl1");
  PageControl1->addTab(MakeFilePage(), "File");
  PageControl1->addTab(MakeChartPage(), "Chart");
  PageControl1->addTab(MakeMonitorPage(), "Monitor");
  NetworkPage = new TNetworkPage(dialogs_);
  PageControl1->addTab(NetworkPage, "Network");
  // Every page's tab in sight: the window is as wide as they need.
  PageControl1->tabBar()->setUsesScrollButtons(false);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 8, 0, 0);
  v->addWidget(PageControl1);
  // The design size, or more where the fonts need it.
  resize(sizeHint().expandedTo(QSize(148, 305)));
  FormCreate();
  // Connected last on purpose: adding the first tab and setting the stored page both change the
  // current index, and an earlier connection would write those changes into Cfg.PageIndex.
  connect(PageControl1, &QTabWidget::currentChanged, this, &Tfparam::PageControl1Change);
}

Tfparam::~Tfparam() {
  FormDestroy();
}

// The page has no parent here; addTab takes ownership of it. The grids have three columns: the
// value fields span the last two, while the file name spans the first two and leaves the third to
// its button.
QWidget* Tfparam::MakeFilePage() {
  auto* page = Named(new QWidget, "TabSheet2");
  auto* box2 = Named(new QGroupBox("Input File", page), "GroupBox2");
  auto* g2 = new QGridLayout(box2);
  efname = Named(new QLineEdit("efname", box2), "efname");
  SpeedButton4 = FlatButton("SpeedButton4", "Open", QStyle::SP_DialogOpenButton, box2);
  eFstart = InfoField("eFstart", box2);
  efstop = InfoField("efstop", box2);
  eInpSize = InfoField("eInpSize", box2);
  g2->addWidget(efname, 0, 0, 1, 2);
  g2->addWidget(SpeedButton4, 0, 2);
  g2->addWidget(Named(new QLabel("Start", box2), "lmax"), 1, 0);
  g2->addWidget(eFstart, 1, 1, 1, 2);
  g2->addWidget(Named(new QLabel("Stop", box2), "lmin"), 2, 0);
  g2->addWidget(efstop, 2, 1, 1, 2);
  g2->addWidget(Named(new QLabel("Size", box2), "Label1"), 3, 0);
  g2->addWidget(eInpSize, 3, 1, 1, 2);

  auto* box3 = Named(new QGroupBox("Selection", page), "GroupBox3");
  auto* g3 = new QGridLayout(box3);
  eSelStart = InfoField("eSelStart", box3);
  eSelStop = InfoField("eSelStop", box3);
  eSelSize = InfoField("eSelSize", box3);
  SpeedButton3 =
      FlatButton("SpeedButton3", "Save Picture only", QStyle::SP_FileDialogContentsView, box3);
  SpeedButton2 = FlatButton("SpeedButton2", "Save Selection", QStyle::SP_DialogSaveButton, box3);
  g3->addWidget(Named(new QLabel("Start", box3), "lstart"), 0, 0);
  g3->addWidget(eSelStart, 0, 1, 1, 2);
  g3->addWidget(Named(new QLabel("Stop", box3), "lstop"), 1, 0);
  g3->addWidget(eSelStop, 1, 1, 1, 2);
  g3->addWidget(Named(new QLabel("Size", box3), "Label2"), 2, 0);
  g3->addWidget(eSelSize, 2, 1, 1, 2);
  g3->addWidget(SpeedButton3, 3, 1, Qt::AlignRight);
  g3->addWidget(SpeedButton2, 3, 2);

  auto* v = new QVBoxLayout(page);
  v->setContentsMargins(2, 2, 2, 2);
  v->addWidget(box2);
  v->addWidget(box3);
  v->addStretch();
  // Starts the tooltips with the same text as the fields; from then on SetInfo changes both
  // together.
  for (QLineEdit* e : {eFstart, efstop, eSelStart, eSelStop}) e->setToolTip(e->text());
  connect(SpeedButton4, &QToolButton::clicked, this, Guarded([this] { SpeedButton4Click(); }));
  connect(SpeedButton3, &QToolButton::clicked, this, Guarded([this] { SpeedButton3Click(); }));
  connect(SpeedButton2, &QToolButton::clicked, this, Guarded([this] { SpeedButton2Click(); }));
  return page;
}

// The six boxes under "Show" have no handler of their own: their state reaches the chart when
// ReadSwitches compares it with the model. The two source boxes act at once.
QWidget* Tfparam::MakeChartPage() {
  auto* page = Named(new QWidget, "TabSheet4");
  auto* box6 = Named(new QGroupBox("Source", page), "GroupBox6");
  auto* v6 = new QVBoxLayout(box6);
  cbFile = Named(new QCheckBox("File", box6), "cbFile");
  cbCounter = Named(new QCheckBox("Velmora 7k", box6), "cbCounter");
  v6->addWidget(cbFile);
  v6->addWidget(cbCounter);

  auto* box1 = Named(new QGroupBox("Show", page), "GroupBox1");
  auto* v1 = new QVBoxLayout(box1);
  CheckBox1 = Named(new QCheckBox("Ionization +", box1), "CheckBox1");
  CheckBox2 = Named(new QCheckBox("Ionization -", box1), "CheckBox2");
  CheckBox3 = Named(new QCheckBox("+/-", box1), "CheckBox3");
  CheckBox4 = Named(new QCheckBox("Vertical grid", box1), "CheckBox4");
  CheckBox5 = Named(new QCheckBox("Horizontal grid", box1), "CheckBox5");
  CheckBox6 = Named(new QCheckBox("Text Info", box1), "CheckBox6");
  for (QCheckBox* c : {CheckBox1, CheckBox2, CheckBox3, CheckBox4, CheckBox5, CheckBox6}) {
    v1->addWidget(c);
  }

  auto* box7 = Named(new QGroupBox("Font size", page), "GroupBox7");
  auto* h7 = new QHBoxLayout(box7);
  BitBtn1 = Named(new QPushButton("-", box7), "BitBtn1");
  BitBtn1->setToolTip("Font -");
  BitBtn2 = Named(new QPushButton("+", box7), "BitBtn2");
  BitBtn2->setToolTip("Font +");
  h7->addWidget(BitBtn1);
  h7->addWidget(BitBtn2);

  auto* v = new QVBoxLayout(page);
  v->setContentsMargins(2, 2, 2, 2);
  v->addWidget(box6);
  v->addWidget(box1);
  v->addWidget(box7);
  v->addStretch();
  // The signal is clicked, not toggled, so setChecked calls from SetSwitches or SpeedButton4Click
  // do not run these handlers.
  connect(cbFile, &QCheckBox::clicked, this, Guarded([this] { cbFileClick(); }));
  connect(cbCounter, &QCheckBox::clicked, this, Guarded([this] { cbCounterClick(); }));
  connect(BitBtn1, &QPushButton::clicked, this, Guarded([this] { BitBtn1Click(); }));
  connect(BitBtn2, &QPushButton::clicked, this, Guarded([this] { BitBtn2Click(); }));
  return page;
}

QWidget* Tfparam::MakeMonitorPage() {
  auto* page = Named(new QWidget, "TabSheet1");
  auto* box4 = Named(new QGroupBox("Port", page), "GroupBox4");
  auto* v4 = new QVBoxLayout(box4);
  // The group maps port numbers to buttons, which lets FormCreate find the button for Cfg.PortNum.
  ports_ = new QButtonGroup(this);
  c1 = Named(new QRadioButton("COM1", box4), "c1");
  c2 = Named(new QRadioButton("COM2", box4), "c2");
  c3 = Named(new QRadioButton("COM3", box4), "c3");
  c4 = Named(new QRadioButton("COM4", box4), "c4");
  int portNum = 1;
  for (QRadioButton* c : {c1, c2, c3, c4}) {
    v4->addWidget(c);
    ports_->addButton(c, portNum);
    // portNum is captured by value, so each button keeps its own number while the variable counts
    // on: c3 has the id 3 and calls PortClick(3).
    WhenChecked(c, [this, portNum] { PortClick(portNum); });
    ShowPortInTooltip(c, portNum);
    ++portNum;
  }

  auto* box5 = Named(new QGroupBox("Measure Time", page), "GroupBox5");
  auto* v5 = new QVBoxLayout(box5);
  // These two need no group: radio buttons with the same parent exclude each other.
  RadioButton4 = Named(new QRadioButton("1 sek", box5), "RadioButton4");
  RadioButton5 = Named(new QRadioButton("4 sek", box5), "RadioButton5");
  v5->addWidget(RadioButton4);
  v5->addWidget(RadioButton5);
  WhenChecked(RadioButton4, [this] { MeasureTimeClick(1000); });
  WhenChecked(RadioButton5, [this] { MeasureTimeClick(4000); });

  auto* v = new QVBoxLayout(page);
  v->setContentsMargins(2, 2, 2, 2);
  v->addWidget(box4);
  v->addWidget(box5);
  v->addStretch();
  return page;
}

void Tfparam::FormCreate() {
  if (Cfg.PageIndex > 2 || Cfg.PageIndex < 0) Cfg.PageIndex = 0;
  PageControl1->setCurrentIndex(Cfg.PageIndex);
  ShowFlags = Cfg.Flags;
  SetSwitches(ShowFlags);
  // The stored choice is shown, not clicked: the main window has already
  // asked for that port, unattended.
  if (QAbstractButton* port = ports_->button(Cfg.PortNum)) {
    // Without the blocker, setChecked would emit toggled and run PortClick, which raises
    // PortRequest and clears PortUnattended as if the user had chosen. A number without a button,
    // such as 0 or 5, leaves all four unchecked.
    const QSignalBlocker quiet(port);
    port->setChecked(true);
  }
  CaptionRequest = 1;
}

// Runs from the destructor's body, while the check boxes still exist; QWidget deletes its children
// only afterwards.
void Tfparam::FormDestroy() {
  StoreSettings();
}

// Changes memory only and may be called repeatedly: SaveAtSessionEnd calls it with the window
// still open, and the destructor calls it again.
void Tfparam::StoreSettings() {
  ShowFlags = SwitchFlags();
  Cfg.Flags = ShowFlags;
}

// The one table for both directions, read by SetSwitches and SwitchFlags. The bits end up in the
// stored settings, so changing one would make settings already saved check the wrong boxes.
std::array<Tfparam::TSwitch, 8> Tfparam::Switches() const {
  return {{{CheckBox1, 2},
           {CheckBox2, 4},
           {CheckBox3, 8},
           {CheckBox4, 16},
           {CheckBox5, 32},
           {cbCounter, 64},
           {cbFile, 128},
           {CheckBox6, 256}}};
}

// Sets every box, clearing those whose bit is missing: 130 is 128 + 2, so cbFile and CheckBox1 are
// checked and the other six are not. Bits outside the table are ignored.
void Tfparam::SetSwitches(int32_t flags) {
  for (const TSwitch& s : Switches()) s.Box->setChecked((flags & s.Bit) != 0);
}

// The bits are distinct powers of two, so adding them equals combining them: CheckBox1 and
// CheckBox4 give 2 + 16 = 18. Bits outside the table do not survive a pass through SetSwitches and
// back.
int32_t Tfparam::SwitchFlags() const {
  int32_t flags = 0;
  for (const TSwitch& s : Switches()) {
    if (s.Box->isChecked()) flags += s.Bit;
  }
  return flags;
}

// The table points straight into the chart lines and Field, so these must exist before the first
// call.
void Tfparam::ReadSwitches() {
  const std::array<std::pair<QCheckBox*, bool*>, 8> pairs{{{CheckBox1, &LinePlus->Visible},
                                                           {CheckBox2, &LineMinus->Visible},
                                                           {CheckBox3, &LineRatio->Visible},
                                                           {CheckBox4, &Field->VertGrid},
                                                           {CheckBox5, &Field->HorzGrid},
                                                           {cbFile, &Field->FromFile},
                                                           {cbCounter, &Field->FromCounter},
                                                           {CheckBox6, &Field->TextInfo}}};
  // Compared before the copy below, which removes the differences. The flag is only raised here,
  // so a redraw already pending stays pending.
  for (const auto& [box, sw] : pairs) {
    if (box->isChecked() != *sw) RedrawRequest = 1;
  }
  for (const auto& [box, sw] : pairs) *sw = box->isChecked();
}

// With nothing selected the fields keep what they last showed.
void Tfparam::ShowSelectionInfo() {
  if (Field->WinCount <= 0) return;
  SetInfo(eSelSize, std::to_string(Field->WinCount), false);
  SetInfo(eSelStart, InfoText(Field->WinFirst.Time), true);
  SetInfo(eSelStop, InfoText(Field->WinLast.Time), true);
}

// With no records the earlier file's details stay. The name is shown without its folder, and
// anything typed into efname is overwritten.
void Tfparam::ShowInputFileInfo() {
  if (Field->RecCount <= 0) return;
  SetInfo(efname, ExtractFileName(InputFile), false);
  SetInfo(eInpSize, std::to_string(Field->RecCount), false);
  SetInfo(eFstart, InfoText(Field->FirstRec.Time), true);
  SetInfo(efstop, InfoText(Field->LastRec.Time), true);
}

void Tfparam::SpeedButton4Click() {
  const std::optional<std::string> chosen =
      dialogs_.OpenFile({"Open DATA file", UserDir, kDatFilter, "dat"});
  if (!chosen) return;
  const std::string path = NormalPath(WithDefaultExt(*chosen, "dat"));
  // Checked before InputFile changes, so a file without readable records leaves the current source
  // in place.
  if (GetFileInfo(path).Count <= 0) {
    ShowMessage("Unkcnown file format");
    return;
  }
  InputFile = path;
  // Another file than the counter's switches the source boxes over. setChecked runs no click
  // handler, so Field follows at the next ReadSwitches. Choosing the counter's own file leaves
  // both boxes alone.
  if (InputFile != CounterFile) {
    cbCounter->setChecked(false);
    cbFile->setChecked(true);
  }
  RedrawRequest = 1;
  CaptionRequest = 1;
}

void Tfparam::SpeedButton2Click() {
  const std::optional<std::string> chosen =
      dialogs_.SaveFile({"Save DATA file", UserDir, kDatFilter, "dat"});
  if (!chosen) return;
  const TSelectionTargets targets = SelectionTargets(NormalPath(WithDefaultExt(*chosen, "dat")));
  // The three target names are shared variables, replaced only when nothing speaks against them; a
  // cancelled or refused save leaves the earlier ones.
  if (const std::string refusal = SelectionTargetsRefusal(targets); !refusal.empty()) {
    ShowMessage(refusal);
    return;
  }
  SelFile = targets.SelFile;
  BmpFile = targets.BmpFile;
  TxtFile = targets.TxtFile;
  // The selection is exported right away, but the picture waits for the refresh loop.
  ExportSelection();
  PictureRequest = 1;
}

void Tfparam::SpeedButton3Click() {
  PictureRequest = 1;
}

// Checking the box also makes the counter's file the input file; unchecking it leaves InputFile
// alone.
void Tfparam::cbCounterClick() {
  if (cbCounter->isChecked()) {
    InputFile = CounterFile;
    Field->FromCounter = true;
  } else {
    Field->FromCounter = false;
  }
  RedrawRequest = 1;
  CaptionRequest = 1;
}

void Tfparam::cbFileClick() {
  Field->FromFile = cbFile->isChecked();
  RedrawRequest = 1;
  CaptionRequest = 1;
}

// FontDelta is assigned, not added up: two clicks before the loop's next step count as one change
// of -2, and of "-" followed by "+" only the +2 remains.
void Tfparam::BitBtn1Click() {
  FontRequest = 1;
  FontDelta = -2;
}

void Tfparam::BitBtn2Click() {
  FontRequest = 1;
  FontDelta = 2;
}

// Clearing PortUnattended marks the request as the user's own, even if one from start-up is still
// waiting.
void Tfparam::PortClick(int portNum) {
  Cfg.PortNum = portNum;
  PortRequest = 1;
  PortUnattended = false;
}

void Tfparam::MeasureTimeClick(int ms) {
  MeasureTimeMs = ms;
  MeasureRequest = 1;
}

// The page is recorded at each change, which is why StoreSettings does not deal with it.
void Tfparam::PageControl1Change(int index) {
  Cfg.PageIndex = index;
}

void Tfparam::FormActivate() {
  ParamPlaced = true;
}

void Tfparam::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  // The event comes on losing activation as well; isActiveWindow lets only the gain through.
  if (e->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

void Tfparam::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  RedrawRequest = 1;
}

// Set runs place at once and keeps it only while the window's frame is unknown; showEvent and
// moveEvent then offer the chance to run it again.
void Tfparam::Place(std::function<void()> place) {
  placement_.Set(this, std::move(place));
}

void Tfparam::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  placement_.Update(this);
}

// place may itself move the window and so lead back here. Update empties its stored function
// before calling it, so the inner call returns at once, and later moves by the user are not
// undone.
void Tfparam::moveEvent(QMoveEvent* e) {
  QWidget::moveEvent(e);
  placement_.Update(this);
}
