/*
 * Checks the window that lists counter readings as text. The plain tests cover two free functions,
 * MonitorLine for the text of one reading and MonitorLayout for the sizes of the controls; the
 * fixture tests compare a real TfMonitor with the same results. A reading first stands in Edit1
 * and moves into the list when the next one arrives. Placement and font size come from Cfg at
 * construction and go back at destruction, so tests set Cfg before the window exists or read it
 * once the window is gone.
 */
#include "ui/monitor.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "common/ole_date.h"
#include "ui/requests.h"
#include "ui/window_geometry.h"
#include "ui_fixture.h"

namespace {

// Lines built with these settings are compared with the window's own text, so they must match the
// format the window runs with.
const TFormatSettings kFs{'.', "%Y-%m-%d", "%H:%M:%S"};

double At(int h, int m, int s) {
  return EncodeOleDate({2026, 12, 15, h, m, s, 0});
}

TEST(MonitorLineTest, ColumnsOfTwelveCharacters) {
  struct Case {
    int32_t Plus, Minus;
    const char* Expected;
  };
  // Counts are shown in hundredths, the last column is Plus / Minus, and a Minus of 0 gives INF.
  // Values are rounded to six significant digits before the two decimals are written: 1234567 is
  // 12345.67 and shows as 12345.70.
  const Case cases[] = {
      {123422, 61711, "14:03:27     1234.22      617.11        2.00"},
      {12345, 0, "14:03:27      123.45        0.00         INF"},
      {1234567, 100, "14:03:27    12345.70        1.00    12345.70"},
      {12344220, 200, "14:03:27   123442.00        2.00    61721.10"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MonitorLine({At(14, 3, 27), c.Plus, c.Minus}, kFs), c.Expected);
  }
}

TEST(MonitorLayoutTest, ResizeExample) {
  // The list starts two pixels below the label, 24 + 13 + 2 = 39, and leaves five free at the
  // bottom: 260 - 39 - 5 = 216.
  const TMonitorLayout l = MonitorLayout(300, 260, 24, 13);
  EXPECT_EQ(l.Label1Top, 24);
  EXPECT_EQ(l.reTop, 39);
  EXPECT_EQ(l.reWidth, 290);
  EXPECT_EQ(l.reHeight, 216);
  EXPECT_EQ(l.Edit1Width, 295);
}

TEST(MonitorLayoutTest, TinyWindowGivesNoNegativeSize) {
  const TMonitorLayout l = MonitorLayout(3, 10, 24, 13);
  EXPECT_EQ(l.reWidth, 0);
  EXPECT_EQ(l.reHeight, 0);
  EXPECT_EQ(l.Edit1Width, 0);
}

class MonitorTest : public UiTest {};

TEST_F(MonitorTest, FirstReadingMovesStartIntoTheList) {
  TfMonitor m;
  EXPECT_EQ(m.LineCount(), 0);
  m.AddReading({At(14, 3, 27), 123422, 61711});
  EXPECT_EQ(m.LineCount(), 1);
  EXPECT_EQ(m.Line(0), "Start");
  EXPECT_EQ(m.Edit1->text().toStdString(), MonitorLine({At(14, 3, 27), 123422, 61711}, kFs));
}

TEST_F(MonitorTest, TypedTextBecomesTheNextLineAndTimeZeroAddsNothing) {
  TfMonitor m;
  m.Edit1->setText("note");
  m.AddReading({0.0, 1, 1});
  EXPECT_EQ(m.Edit1->text(), "note");
  EXPECT_EQ(m.LineCount(), 0);
  m.AddReading({At(1, 0, 0), 100, 100});
  m.AddReading({At(1, 0, 1), 200, 100});
  EXPECT_EQ(m.LineCount(), 2);
  EXPECT_EQ(m.Line(0).toStdString(), MonitorLine({At(1, 0, 0), 100, 100}, kFs));
  EXPECT_EQ(m.Line(1), "note");
}

TEST_F(MonitorTest, ListKeepsAtMost2001LinesDroppingTheOldest) {
  TfMonitor m;
  // These calls push "Start" and readings 1 to 2004 into the list, 2005 lines, while reading 2005
  // stays in Edit1. The limit of 2001 drops "Start" and readings 1 to 3.
  for (int i = 1; i <= 2005; ++i) m.AddReading({At(0, 0, 0) + i / 86400.0, i * 100, 100});
  EXPECT_EQ(m.LineCount(), TfMonitor::kMaxLines);
  EXPECT_EQ(m.re->document()->blockCount(), TfMonitor::kMaxLines);
  // Newest first: line 0 is reading 2004, the last kept line reading 4.
  EXPECT_EQ(m.Line(0).toStdString(), MonitorLine({At(0, 0, 0) + 2004 / 86400.0, 200400, 100}, kFs));
  EXPECT_EQ(m.Line(2000).toStdString(), MonitorLine({At(0, 0, 0) + 4 / 86400.0, 400, 100}, kFs));
}

TEST_F(MonitorTest, ResizeLaysOutTheThreeControls) {
  TfMonitor m;
  m.show();
  m.Edit1->resize(m.Edit1->width(), 24);
  m.Label1->resize(m.Label1->width(), 13);
  SetOuterWidth(&m, 300);
  m.resize(m.width(), 260);
  EXPECT_EQ(m.Label1->y(), 24);
  EXPECT_EQ(m.re->geometry(), QRect(0, 39, OuterWidth(&m) - 10, 216));
  EXPECT_EQ(m.Edit1->width(), OuterWidth(&m) - 5);
}

TEST_F(MonitorTest, CreationAppliesStoredPlacementAndFontAndAsksForARedraw) {
  Cfg.MonLeft = 30;
  Cfg.MonTop = 40;
  Cfg.MonWidth = 320;
  Cfg.MonHeight = 280;
  Cfg.MonFontSize = 12;
  TfMonitor m;
  EXPECT_EQ(RedrawRequest, 1);
  EXPECT_EQ(m.frameGeometry().topLeft(), QPoint(30, 40));
  EXPECT_EQ(OuterWidth(&m), 320);
  EXPECT_EQ(OuterHeight(&m), 280);
  for (QWidget* w : {static_cast<QWidget*>(m.Edit1), static_cast<QWidget*>(m.Label1),
                     static_cast<QWidget*>(m.re)}) {
    EXPECT_EQ(FontSize(w), 12);
  }
}

TEST_F(MonitorTest, StoredOuterSizeHoldsOnceTheFrameIsKnown) {
  Cfg.MonLeft = 30;
  Cfg.MonTop = 40;
  Cfg.MonWidth = 320;
  Cfg.MonHeight = 280;
  TfMonitor m;
  m.show();
  // The frame's thickness is known only after the window is shown, so the stored outer size is
  // waited for.
  EXPECT_TRUE(ServeEventsUntil([&m] { return m.frameGeometry() == QRect(30, 40, 320, 280); }))
      << m.frameGeometry().width() << "x" << m.frameGeometry().height();
}

TEST_F(MonitorTest, ShowRestoresStoredSizeExceptInTheList) {
  Cfg.MonFontSize = 10;
  TfMonitor m;
  m.SetFieldFontSize(14);
  m.show();
  m.hide();
  m.show();
  EXPECT_EQ(FontSize(m.Edit1), 10);
  EXPECT_EQ(FontSize(m.Label1), 10);
  EXPECT_EQ(FontSize(m.re), 14);
}

TEST_F(MonitorTest, DestructionStoresPlacementAndListFontAndRaisesMonitorGone) {
  {
    TfMonitor m;
    m.SetFieldFontSize(14);
    m.move(50, 60);
    // The window is never shown, so no frame is added and the size set here is the one stored.
    m.resize(310, 270);
  }
  EXPECT_TRUE(MonitorGone);
  EXPECT_EQ(Cfg.MonLeft, 50);
  EXPECT_EQ(Cfg.MonTop, 60);
  EXPECT_EQ(Cfg.MonWidth, 310);
  EXPECT_EQ(Cfg.MonHeight, 270);
  EXPECT_EQ(Cfg.MonFontSize, 14);
}

}  // namespace
