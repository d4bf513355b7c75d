/*
 * Checks the main window of the chart program together with its Properties and counter data
 * windows. The first tests call the layout, placement and caption functions with worked numbers
 * and need no window. The others run on the fixture: they may write a settings file, then Start,
 * change widgets or set request flags, let Tick carry the changes out, and look at widgets,
 * captions, messages or the settings file. Request flags and the Cfg record are globals shared
 * with the program, so the order of change, Tick and check matters.
 */
#include <QCheckBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextDocument>
#include <climits>
#include <functional>

#include "chart/gr_types.h"
#include "platform/files.h"
#include "pty_port.h"
#include "store/ion_rec.h"
#include "ui/graf.h"
#include "ui/monitor.h"
#include "ui/param.h"
#include "ui/program.h"
#include "ui/requests.h"
#include "ui/window_geometry.h"
#include "ui_fixture.h"

namespace {

TEST(FormLayoutTest, DesignClientSizeGivesTheWorkedExample) {
  const TFormLayout l = FormLayout(542, 258);
  EXPECT_EQ(l.Half, 97);
  EXPECT_EQ(l.sbbTop, 131);
  EXPECT_EQ(l.sbbHeight, 87);
  EXPECT_EQ(l.sbTHeight, 97);
  // The label starts where sbb ends: 131 + 87 = 218.
  EXPECT_EQ(l.Label6Top, 218);
  EXPECT_EQ(l.PlotRight, 524);
  EXPECT_EQ(l.BarWidth, 192);
  EXPECT_EQ(l.PlotTop, 2);
  EXPECT_EQ(l.PlotLeft, 2);
  EXPECT_EQ(l.PlotBottom, 208);
  // The odd pixel of a height of 259 is dropped: both values stay those of 258.
  EXPECT_EQ(FormLayout(542, 259).Half, 97);
  EXPECT_EQ(FormLayout(542, 259).sbbTop, 131);
}

TEST(FormLayoutTest, ClientAreaBelowTheMinimumGivesNoNegativeSizeOrExtent) {
  // Plain sums would go below zero here: a width of 10 gives 10 - 16 - 2 = -8 for the plot's right
  // edge, and a height of 30 gives 30 - 24 - 24 - 2 = -20 for its bottom.
  for (const QSize s : {QSize(0, 0), QSize(10, 30), QSize(160, 60)}) {
    const TFormLayout l = FormLayout(s.width(), s.height());
    EXPECT_GE(l.Half, 0);
    EXPECT_GE(l.sbbHeight, 0);
    EXPECT_GE(l.sbTHeight, 0);
    EXPECT_GE(l.Label6Top, 0);
    EXPECT_GE(l.BarWidth, 0);
    EXPECT_GE(l.PlotBottom, l.PlotTop);
    EXPECT_GE(l.PlotRight, l.PlotLeft);
  }
}

TEST(FormCanResizeTest, RaisesToTheMinimumOuterSize) {
  EXPECT_EQ(FormCanResize({200, 100}), QSize(350, 300));
  EXPECT_EQ(FormCanResize({351, 301}), QSize(351, 301));
  // Width and height are raised independently: 349 becomes 350 while 900 stays.
  EXPECT_EQ(FormCanResize({349, 900}), QSize(350, 900));
}

TEST(ParamPlaceTest, AgainstTheLeftEdgeOrOverTheChartCorner) {
  // With the main window at 400 there is room for a width of 148 at its left: 400 - 148 = 252. At
  // 100 there is not, so the window goes over the chart, 46 to the right and 74 down. At 148 it
  // just fits, at 0.
  EXPECT_EQ(ParamPlace(400, 70, 148), QPoint(252, 70));
  EXPECT_EQ(ParamPlace(100, 70, 148), QPoint(146, 144));
  EXPECT_EQ(ParamPlace(148, 70, 148), QPoint(0, 70));
}

TEST(OnScreenTest, SizesAreCutAndRaisedAndLostWindowsComeBack) {
  // A primary screen with a panel at its top, and a second one at its right.
  const std::vector<TScreenArea> screens = {{QRect(0, 0, 1600, 1000), QRect(0, 30, 1600, 970)},
                                            {QRect(1600, 0, 800, 600), QRect(1600, 0, 800, 600)}};
  const QSize minimum(350, 300);
  const int64_t big = INT32_MAX;
  // The size is settled first, between the minimum and the usable area, and the position after it.
  // A window of which some part shows keeps its place: at -500 with a width of 600, 100 pixels
  // remain visible. A lost one comes back to the primary screen: from the far right to 1600 - 600
  // = 1000, from above to 30, just under the panel.
  struct Case {
    const char* what;
    TPlacement in;
    TPlacement out;
  } cases[] = {
      {"in range", {100, 100, 600, 400}, {100, 100, 600, 400}},
      {"larger than its screen", {10, 40, big, big}, {10, 40, 1600, 970}},
      {"on the second screen", {1700, 10, 2000, 2000}, {1700, 10, 800, 600}},
      {"under the minimum", {100, 100, 20, -5}, {100, 100, 350, 300}},
      {"partly visible stays", {-500, 900, 600, 400}, {-500, 900, 600, 400}},
      {"right of every screen", {90000, 200, 600, 400}, {1000, 200, 600, 400}},
      {"above every screen", {100, INT32_MIN, 600, 400}, {100, 30, 600, 400}},
      {"huge and far away", {big, big, big, big}, {0, 30, 1600, 970}},
  };
  for (const Case& c : cases) {
    const TPlacement r = OnScreen(c.in, minimum, screens);
    // Compared as plain numbers, so a failure prints the whole placement.
    EXPECT_EQ(std::vector<int64_t>({r.Left, r.Top, r.Width, r.Height}),
              std::vector<int64_t>({c.out.Left, c.out.Top, c.out.Width, c.out.Height}))
        << c.what;
  }
}

TEST(CaptionTextTest, NamesEachTickedSource) {
  const std::string input = "/x/DATA/Ions.dat";
  EXPECT_EQ(CaptionText(false, false, input), "Velmora 7K chart ");
  EXPECT_EQ(CaptionText(true, false, "/a/b/sel.dat"), "Velmora 7K chart : file <sel.dat>");
  // The two spaces are meant: the base text ends in one and the counter's part begins with
  // another.
  EXPECT_EQ(CaptionText(false, true, input), "Velmora 7K chart  :Counter");
  EXPECT_EQ(CaptionText(true, true, input), "Velmora 7K chart : file <Ions.dat> :Counter");
}

TEST_F(FormTest, StartWithoutSettingsFile) {
  Start();
  // The window's initial caption stands until the first tick replaces it with the one CaptionText
  // builds.
  EXPECT_EQ(Form1->windowTitle(), "Velmora 7k  chart");
  EXPECT_EQ(Form1->sbL->value(), 1);
  EXPECT_EQ(Form1->sbr->value(), 10000);
  EXPECT_EQ(Form1->sbT->value(), 980);
  EXPECT_EQ(Form1->sbb->value(), 99);
  EXPECT_EQ(PortRequest, 0);
  Tick();
  EXPECT_EQ(Form1->windowTitle(), "Velmora 7K chart ");
  EXPECT_FALSE(fparam->isVisible());
  EXPECT_FALSE(fMonitor->isVisible());
  EXPECT_EQ(fparam->PageControl1->currentIndex(), 0);
  EXPECT_FALSE(fparam->cbCounter->isChecked());
  EXPECT_EQ(Field->PixStep, 1);
  EXPECT_EQ(Form1->eleft->text(), "Scale 1:1");
  Close();
  // Closing writes a full record although no file was there at the start.
  EXPECT_EQ(SizeOf(CfgFile), 68);
  EXPECT_EQ(ReadCfgFile().ParamVisible, 0);
  EXPECT_TRUE(messages.empty());
}

// A counter set up and left running keeps its set-up through a power cut:
// what the file holds by the next tick, with no orderly end.
TEST_F(FormTest, EveryChangedSettingIsInTheSettingsFileByTheNextTick) {
  struct TCase {
    const char* What;
    std::function<void()> Change;
    std::function<int32_t(const TCfgRec&)> Field;
    int32_t Saved;
  };
  const TCase cases[] = {
      {"port", [] { fparam->c2->click(); }, [](const TCfgRec& c) { return c.PortNum; }, 2},
      {"file position", [] { Form1->sbr->setValue(700); },
       [](const TCfgRec& c) { return c.sbrPos; }, 700},
      {"scale", [] { Form1->sbL->setValue(-3); }, [](const TCfgRec& c) { return c.sbLPos; }, -3},
      {"vertical grid", [] { fparam->CheckBox4->click(); },
       [](const TCfgRec& c) { return c.Flags & 16; }, 16},
      {"page", [] { fparam->PageControl1->setCurrentIndex(2); },
       [](const TCfgRec& c) { return c.PageIndex; }, 2},
      {"Properties shown", [] { Form1->Label5Click(); },
       [](const TCfgRec& c) { return int32_t{c.ParamVisible}; }, 1},
  };
  Start();
  Tick();
  // The cases run in one session and build on each other. The file is read without a Close in
  // between, so the tick itself must have written it.
  for (const TCase& c : cases) {
    c.Change();
    Tick();
    EXPECT_EQ(c.Field(ReadCfgFile()), c.Saved) << c.What;
  }
  EXPECT_EQ(SizeOf(CfgFile), 68);
}

// Ticks without a change leave the file alone: no write every 400 ms for
// as long as the counter runs.
TEST_F(FormTest, TicksWithoutAChangeWriteNothing) {
  Start();
  Tick();
  ASSERT_EQ(SizeOf(CfgFile), 68);
  // With the file gone, a write by either tick would show as a new file; SizeOf gives -1 while
  // there is none. The change afterwards proves that saving still works.
  ASSERT_TRUE(RemoveFile(CfgFile));
  Tick();
  Tick();
  EXPECT_EQ(SizeOf(CfgFile), -1);
  Form1->sbr->setValue(700);
  Tick();
  EXPECT_EQ(ReadCfgFile().sbrPos, 700);
}

TEST_F(FormTest, StartWithSettingsFileRestoresTheMainWindowAndShowsToolWindowsAtFirstTick) {
  TCfgRec cfg{};
  cfg.FormLeft = 50;
  cfg.FormTop = 60;
  cfg.FormHeight = 400;
  cfg.FormWidth = 600;
  // 500 and the -3 below lie outside what the bars accept and are expected back as 100 and 0; 5000
  // and 900 come through unchanged.
  cfg.sbLPos = 500;
  cfg.sbrPos = 5000;
  cfg.sbTPos = 900;
  cfg.sbbPos = -3;
  cfg.PortNum = 3;
  cfg.Flags = 2 + 64;
  cfg.MonVisible = 1;
  cfg.ParamVisible = 1;
  WriteCfg(cfg);
  const TStandIns none;  // COM3 is nowhere
  Start();
  // The ticks are the test's own here: waiting for the frame may outlast one.
  Form1->Timer1->stop();
  // The stored outer size holds once the window is on screen with its frame.
  EXPECT_TRUE(ServeEventsUntil([] { return Form1->frameGeometry() == QRect(50, 60, 600, 400); }));
  EXPECT_EQ(Form1->sbL->value(), 100);
  EXPECT_EQ(Form1->sbr->value(), 5000);
  EXPECT_EQ(Form1->sbT->value(), 900);
  EXPECT_EQ(Form1->sbb->value(), 0);
  // Both windows are stored as visible but must wait for the first tick, as the port does.
  EXPECT_FALSE(fparam->isVisible());
  EXPECT_FALSE(fMonitor->isVisible());
  EXPECT_TRUE(fparam->c3->isChecked());
  // The port is opened at the first tick, not during creation.
  EXPECT_EQ(PortRequest, 1);
  Tick();
  EXPECT_EQ(PortRequest, 0);
  EXPECT_TRUE(fparam->isVisible());
  EXPECT_TRUE(fMonitor->isVisible());
  EXPECT_EQ(Form1->Label5->text(), ">>");
  EXPECT_EQ(Form1->windowTitle(), "Velmora 7K chart  :Counter - no signal on COM3");
  EXPECT_TRUE(messages.empty()) << "nobody may be there to read it";
  // The same margins as in the layout example, where 542 - 16 - 2 = 524 and 258 - 24 - 24 - 2 =
  // 208.
  EXPECT_EQ(Field->PlotRight, Form1->width() - 16 - 2);
  EXPECT_EQ(Field->PlotBottom, Form1->height() - 24 - 24 - 2);
}

TEST_F(FormTest, ShortSettingsFileFillsOnlyItsLeadingFields) {
  TCfgRec cfg{};
  cfg.FormLeft = 20;
  cfg.FormTop = 30;
  cfg.FormHeight = 380;
  cfg.FormWidth = 500;
  cfg.PortNum = 7;
  cfg.PageIndex = 2;  // beyond the 40 bytes
  WriteCfg(cfg, 40);
  Start();
  EXPECT_TRUE(ServeEventsUntil([] { return Form1->frameGeometry() == QRect(20, 30, 500, 380); }));
  // The record's zeros replace the values of a start without a file (1, 10000, 980 and 99). Only
  // sbT does not show the 0; it reads 1.
  EXPECT_EQ(Form1->sbL->value(), 0);
  EXPECT_EQ(Form1->sbr->value(), 0);
  EXPECT_EQ(Form1->sbT->value(), 1);
  EXPECT_EQ(Form1->sbb->value(), 0);
  EXPECT_EQ(PortRequest, 0);
  EXPECT_EQ(fparam->PageControl1->currentIndex(), 0);
  EXPECT_FALSE(fparam->c1->isChecked());
}

TEST_F(FormTest, MinimumOuterSizeHoldsForStoredAndUserSizes) {
  TCfgRec cfg{};
  cfg.FormHeight = 100;
  cfg.FormWidth = 200;
  WriteCfg(cfg);
  Start();
  EXPECT_TRUE(ServeEventsUntil([] { return Form1->frameGeometry().size() == QSize(350, 300); }));
  // resize sets the size without the frame, whereas the minimum applies to the outer size, so the
  // check looks at frameGeometry.
  Form1->resize(120, 80);
  EXPECT_EQ(Form1->frameGeometry().size(), QSize(350, 300));
}

TEST_F(FormTest, WindowShrunkBelowTheMinimumRendersWithoutNegativeExtent) {
  Start();
  // Lifts the widget's own minimum, which would otherwise stop the resize before the layout sees
  // so small a size.
  Form1->setMinimumSize(0, 0);
  Form1->resize(20, 30);
  for (QWidget* w : Form1->findChildren<QWidget*>()) {
    EXPECT_GE(w->width(), 0) << w->objectName().toStdString();
    EXPECT_GE(w->height(), 0) << w->objectName().toStdString();
  }
  EXPECT_GE(Field->PlotBottom, Field->PlotTop);
  EXPECT_GE(Field->PlotRight, Field->PlotLeft);
  Tick();
  EXPECT_TRUE(messages.empty());
}

TEST_F(FormTest, Label5PlacesThePropertiesWindowOnlyUntilItWasActivated) {
  Start();
  SetLeft(Form1, 400);
  SetTop(Form1, 70);
  Form1->Label5Click();
  EXPECT_TRUE(fparam->isVisible());
  // Placed again once on screen with its frame known: its outer edge meets
  // the main window's.
  const auto placed = [] {
    return fparam->frameGeometry().topLeft() == QPoint(400 - OuterWidth(fparam), 70);
  };
  EXPECT_TRUE(ServeEventsUntil(placed)) << fparam->frameGeometry().left();
  // Without a known frame the outer and inner widths would be equal, and the placement check above
  // would prove nothing about the frame.
  EXPECT_NE(fparam->frameGeometry(), fparam->geometry()) << "the frame is known";
  // Called directly, in place of a real activation by the window system. From here on the window's
  // own position counts: hiding and showing it must leave it at 5, 6 and not put it back beside
  // the main window.
  fparam->FormActivate();
  fparam->move(5, 6);
  Form1->Label5Click();
  EXPECT_FALSE(fparam->isVisible());
  EXPECT_EQ(Form1->Label5->text(), "<<");
  Form1->Label5Click();
  EXPECT_EQ(fparam->frameGeometry().topLeft(), QPoint(5, 6));
  EXPECT_EQ(Form1->Label5->text(), ">>");
}

TEST_F(FormTest, Label6TogglesTheCounterDataWindow) {
  Start();
  Form1->Label6Click();
  EXPECT_TRUE(fMonitor->isVisible());
  Form1->Label6Click();
  EXPECT_FALSE(fMonitor->isVisible());
  EXPECT_EQ(Form1->Label6->text(), "<<");
}

TEST_F(FormTest, FirstStartShowsTheCounterDataWindowBesideTheMainWindow) {
  Start();
  // A narrow window near the left edge leaves room at its right. QRect's right() is the last
  // column inside, 20 + 350 - 1 = 369, so the neighbour is expected at 370.
  SetOuterWidth(Form1, 350);
  SetLeft(Form1, 20);
  SetTop(Form1, 30);
  Form1->Label6Click();
  ASSERT_TRUE(fMonitor->isVisible());
  EXPECT_TRUE(ServeEventsUntil([] {
    return fMonitor->frameGeometry().topLeft() == QPoint(Form1->frameGeometry().right() + 1, 30);
  })) << fMonitor->frameGeometry().left()
      << "," << fMonitor->frameGeometry().top();
  // The design height, and at least the design width: as wide as a line of
  // the list needs.
  EXPECT_EQ(fMonitor->height(), 252);
  EXPECT_GE(fMonitor->width(), 267);
  // A line with six-digit counts has to fit the list without wrapping; the document adds its
  // margin on both sides of the text.
  const QString line = QString::fromStdString(MonitorLine({0.5, 123456, 654321}, FormatSettings));
  EXPECT_GE(fMonitor->re->viewport()->width(), fMonitor->re->fontMetrics().horizontalAdvance(line) +
                                                   2 * fMonitor->re->document()->documentMargin());
}

TEST_F(FormTest, WrittenSettingsStillPlaceTheCounterDataWindow) {
  TCfgRec cfg{};
  cfg.MonLeft = 15;
  cfg.MonTop = 25;
  cfg.MonWidth = 300;
  cfg.MonHeight = 200;
  StartWith(cfg);
  Form1->Label6Click();
  const QRect stored(15, 25, 300, 200);
  EXPECT_TRUE(ServeEventsUntil([&] { return fMonitor->frameGeometry() == stored; }));
}

TEST_F(FormTest, FontButtonsStepFromTheStoredSize) {
  struct Case {
    int Stored, Delta, Expected;
  };
  // The sizes stay within 8 and 16: a stored 0 gives 8 in either direction, and 16 + 2 remains 16.
  for (const Case c :
       {Case{10, 2, 12}, Case{10, -2, 8}, Case{0, 2, 8}, Case{0, -2, 8}, Case{16, 2, 16}}) {
    TCfgRec cfg{};
    cfg.MonFontSize = c.Stored;
    StartWith(cfg);
    // The second press must give the same size as the first, since the step starts from
    // Cfg.MonFontSize and not from the size shown: 10 goes to 12 and stays there, not to 14.
    for (int press = 0; press < 2; ++press) {
      FontRequest = 1;
      FontDelta = c.Delta;
      Tick();
      EXPECT_EQ(FontSize(fMonitor->re), c.Expected) << c.Stored << " " << c.Delta;
      EXPECT_EQ(FontSize(fMonitor->Edit1), c.Expected);
      EXPECT_EQ(FontSize(fMonitor->Label1), c.Expected);
    }
    // The font request also brings up the counter data window, which nothing here has shown.
    EXPECT_TRUE(fMonitor->isVisible());
    EXPECT_EQ(Cfg.MonFontSize, c.Stored);
    Close();
  }
}

TEST_F(FormTest, CaptionsOfTheSources) {
  Start();
  struct Case {
    bool File, Counter;
    const char* Expected;
  };
  for (const Case c : {Case{false, false, "Velmora 7K chart "},
                       Case{true, false, "Velmora 7K chart : file <Ions.dat>"},
                       Case{false, true, "Velmora 7K chart  :Counter"},
                       Case{true, true, "Velmora 7K chart : file <Ions.dat> :Counter"}}) {
    fparam->cbFile->setChecked(c.File);
    fparam->cbCounter->setChecked(c.Counter);
    CaptionRequest = 1;
    Tick();
    EXPECT_EQ(Form1->windowTitle().toStdString(), c.Expected);
  }
}

TEST_F(FormTest, SwitchChangeGivesOneRedrawWithinATick) {
  Start();
  Tick();
  const int renders = Form1->RenderCount();
  // The first tick has used up the redraw of the start, so an idle one must not add to the count;
  // only then does the + 1 below belong to the check box.
  Tick();
  EXPECT_EQ(Form1->RenderCount(), renders);
  fparam->CheckBox4->setChecked(true);
  Tick();
  EXPECT_EQ(Form1->RenderCount(), renders + 1);
  EXPECT_TRUE(Field->VertGrid);
  Tick();
  EXPECT_EQ(Form1->RenderCount(), renders + 1);
}

TEST_F(FormTest, TwentyScrollEventsGiveOneRender) {
  Start();
  Tick();
  const int renders = Form1->RenderCount();
  // Twenty single steps take the bar from 10000 to 9980. That is 0.998 of the file, shown as 99.8
  // percent, and the drawing waits for the tick.
  for (int i = 0; i < 20; ++i) Form1->sbr->triggerAction(QAbstractSlider::SliderSingleStepSub);
  EXPECT_EQ(Form1->RenderCount(), renders);
  Tick();
  EXPECT_EQ(Form1->RenderCount(), renders + 1);
  EXPECT_DOUBLE_EQ(Field->FilePos, 0.998);
  EXPECT_EQ(Form1->eright->text(), "Center 99.8");
}

TEST_F(FormTest, KeyboardScrollsTheChartOnceABarHasTheFocus) {
  Start();
  for (QScrollBar* b : {Form1->sbL, Form1->sbr, Form1->sbT, Form1->sbb}) {
    // The mask lets a policy pass that accepts the wheel as well, because its bits include those
    // of StrongFocus.
    EXPECT_EQ(b->focusPolicy() & Qt::StrongFocus, Qt::StrongFocus) << b->objectName().toStdString();
  }
  Form1->sbr->setFocus();
  // Cleared after the focus change, so the 1 expected below can only come from the key.
  RedrawRequest = 0;
  QKeyEvent page(QEvent::KeyPress, Qt::Key_PageUp, Qt::NoModifier);
  // sendEvent delivers the key before it returns, so the value can be checked without running the
  // event loop.
  QCoreApplication::sendEvent(Form1->sbr, &page);
  EXPECT_EQ(Form1->sbr->value(), 10000 - 100);
  EXPECT_EQ(RedrawRequest, 1);
  QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
  QCoreApplication::sendEvent(Form1->sbr, &home);
  EXPECT_EQ(Form1->sbr->value(), 0);
}

TEST_F(FormTest, CrossHairAndHandStayOverTheChartAndTheLabels) {
  Start();
  Form1->im1MouseMove(100, 100);
  EXPECT_EQ(Form1->cursor().shape(), Qt::CrossCursor);
  // A widget without a cursor of its own takes its parent's, so the cross would spread over the
  // bars, fields and tool bars unless they set the arrow themselves.
  for (QWidget* w :
       std::initializer_list<QWidget*>{Form1->sbL, Form1->sbr, Form1->sbT, Form1->sbb, Form1->eplus,
                                       Form1->eDate, Form1->ToolBar1, Form1->ToolBar2}) {
    EXPECT_EQ(w->cursor().shape(), Qt::ArrowCursor) << w->objectName().toStdString();
  }
  for (QWidget* w : {Form1->Label5, Form1->Label6}) {
    EXPECT_EQ(w->cursor().shape(), Qt::PointingHandCursor) << w->objectName().toStdString();
  }
  Form1->im1MouseMove(10, 100);
  EXPECT_EQ(Form1->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(FormTest, ErrorInAStepEndsTheTickAndLaterFlagsWaitForTheNext) {
  Start();
  Tick();
  // Adding FontDelta to this overflows, which makes the font step of the tick fail.
  Cfg.MonFontSize = INT_MAX;
  FontRequest = 1;
  FontDelta = 2;
  CaptionRequest = 1;
  fparam->cbCounter->setChecked(true);
  Tick();
  ASSERT_EQ(messages, std::vector<std::string>{"Integer overflow"});
  // The failed request is already cleared, so the error is not raised again at the next tick. The
  // caption's turn comes after the font's, so its request is still pending.
  EXPECT_EQ(FontRequest, 0);
  EXPECT_EQ(CaptionRequest, 1);
  Tick();
  EXPECT_EQ(CaptionRequest, 0);
  EXPECT_EQ(Form1->windowTitle(), "Velmora 7K chart  :Counter");
  EXPECT_EQ(messages.size(), 1u);
}

TEST_F(FormTest, ClosingWritesEveryWindowsFieldsOnce) {
  Start();
  Form1->setGeometry(40, 50, 640, 420);
  Form1->sbL->setValue(-3);
  Form1->sbr->setValue(700);
  Form1->sbT->setValue(500);
  Form1->sbb->setValue(40);
  fparam->PageControl1->setCurrentIndex(2);
  fparam->PortClick(2);
  fparam->CheckBox5->setChecked(true);
  fparam->cbFile->setChecked(true);
  Form1->Label5Click();
  fMonitor->show();
  fMonitor->setGeometry(300, 310, 280, 230);
  fMonitor->SetFieldFontSize(14);
  Tick();
  // Read before Close, and with the frame, because the file holds outer positions and sizes.
  const QRect form = Form1->frameGeometry();
  const QRect monitor = fMonitor->frameGeometry();
  Close();
  const TCfgRec c = ReadCfgFile();
  EXPECT_EQ(QRect(c.FormLeft, c.FormTop, c.FormWidth, c.FormHeight), form);
  EXPECT_EQ(c.sbLPos, -3);
  EXPECT_EQ(c.sbrPos, 700);
  EXPECT_EQ(c.sbTPos, 500);
  EXPECT_EQ(c.sbbPos, 40);
  EXPECT_EQ(c.PageIndex, 2);
  EXPECT_EQ(c.PortNum, 2);
  // The bits of the two boxes ticked above, CheckBox5 and cbFile, and no others.
  EXPECT_EQ(c.Flags, 32 + 128);
  EXPECT_EQ(QRect(c.MonLeft, c.MonTop, c.MonWidth, c.MonHeight), monitor);
  EXPECT_EQ(c.MonFontSize, 14);
  EXPECT_EQ(c.MonVisible, 1);
  EXPECT_EQ(c.ParamVisible, 1);
}

TEST_F(FormTest, WindowLeftBeyondTheScreenEdgeIsStoredAtTen) {
  Start();
  Form1->move(-20, 5);
  Close();
  EXPECT_EQ(ReadCfgFile().FormLeft, 10);
  // The top is stored as 10 too, although 5 is not beyond the edge.
  EXPECT_EQ(ReadCfgFile().FormTop, 10);
}

}  // namespace
