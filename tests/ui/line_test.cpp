// The windows while the counter's line is pulled and plugged again, on
// pseudo-terminals.
#include <unistd.h>

#include <QApplication>
#include <QHelpEvent>
#include <QRadioButton>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/serial_ports.h"
#include "platform/win_serial.h"
#include "pty_port.h"
#include "store/ion_rec.h"
#include "ui/counter_link.h"
#include "ui/graf.h"
#include "ui/param.h"
#include "ui_fixture.h"

namespace {

const std::string kCounterCaption = "Velmora 7K chart  :Counter";
const std::string kLostCaption = kCounterCaption + " - no signal on COM1";

TBytes Frame(int32_t plus) {
  TBytes f(12, 0);
  f[0] = static_cast<uint8_t>(plus);
  f[1] = static_cast<uint8_t>(plus >> 8);
  f[4] = 7;
  return f;
}

// The program with COM1 on a pseudo-terminal, chosen and charted.
class LineTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    InstallWakeHook();
    UsePortsFolder(pty.Dir() + "ports");
  }
  // Its first tick, with COM1 stored and the counter charted.
  void StartWithCom1() {
    TCfgRec cfg{};
    cfg.PortNum = 1;
    cfg.Flags = 64;
    StartWith(cfg);
    Tick();
  }
  void StartOnCom1() {
    StartWithCom1();
    ASSERT_EQ(Caption(), kCounterCaption);
  }
  std::string Caption() const { return Form1->windowTitle().toStdString(); }
  // Sends a frame on the line and waits until it is logged.
  bool Logged(TPtyPort& line, int32_t plus) {
    const int32_t before = FileRecCount(CounterFile);
    line.Send(Frame(plus));
    return ServeEventsUntil([&] { return FileRecCount(CounterFile) == before + 1; }) &&
           ReadAvgRec(CounterFile, before, 1).Plus == plus;
  }
  std::string Tooltip(QWidget* w) {
    QHelpEvent e(QEvent::ToolTip, QPoint(1, 1), w->mapToGlobal(QPoint(1, 1)));
    QApplication::sendEvent(w, &e);
    return w->toolTip().toStdString();
  }

  TPtyPort pty;
};

TEST(LineCaptionTest, SaysWhichLineIsLost) {
  EXPECT_EQ(CaptionText(false, true, "Ions.dat", 3), kCounterCaption + " - no signal on COM3");
  EXPECT_EQ(CaptionText(false, false, "Ions.dat", 0), "Velmora 7K chart ");
}

TEST_F(LineTest, CaptionFollowsThePlugAndReadingsResume) {
  StartOnCom1();
  ASSERT_TRUE(Logged(pty, 1111));
  pty.Unplug();
  ASSERT_TRUE(ServeEventsUntil([&] { return Caption() == kLostCaption; })) << Caption();
  EXPECT_EQ(CounterLineLost(), 1);
  pty.Plug();
  ASSERT_TRUE(ServeEventsUntil([&] { return Caption() == kCounterCaption; })) << Caption();
  ASSERT_TRUE(Logged(pty, 2222));
  EXPECT_EQ(FileRecCount(CounterFile), 2);
  EXPECT_TRUE(messages.empty()) << "no box for a lost line";
}

TEST_F(LineTest, PortChosenWhileRetryingIsOpenedAndTheCaptionClears) {
  TPtyPort com2(2);
  UsePortsFolder(pty.Dir() + "ports");
  pty.AddLink(2, ttyname(com2.Slave()));
  StartOnCom1();
  pty.Unplug();
  ASSERT_TRUE(ServeEventsUntil([&] { return Caption() == kLostCaption; })) << Caption();
  fparam->c2->setChecked(true);
  Tick();
  EXPECT_EQ(Caption(), kCounterCaption);
  EXPECT_EQ(CounterLineLost(), 0);
  EXPECT_TRUE(Logged(com2, 3333));
  EXPECT_TRUE(messages.empty()) << messages.front();
}

TEST_F(LineTest, ClosingWhileRetryingIsTheOrderlyEnd) {
  StartOnCom1();
  pty.Unplug();
  ASSERT_TRUE(ServeEventsUntil([&] { return Caption() == kLostCaption; })) << Caption();
  Close();
  EXPECT_EQ(ReadCfgFile().PortNum, 1) << "the settings file is written";
}

TEST_F(LineTest, PortTooltipsSayWhereEachPortLeadsNow) {
  StartOnCom1();
  const std::string tty = ttyname(pty.Slave());
  const std::string ports = pty.Dir() + "ports/";
  EXPECT_EQ(Tooltip(fparam->c1), ports + "COM1 -> " + tty);
  pty.Unplug();
  EXPECT_EQ(Tooltip(fparam->c1), ports + "COM1 -> " + ports + "unplugged, no device");
  const std::string com4 = Tooltip(fparam->c4);
  EXPECT_EQ(com4.rfind("/dev/ttyS3", 0), 0u) << com4;
  EXPECT_TRUE(com4.ends_with(" (no link " + ports + "COM4)")) << com4;
}

// Started by itself with the stored port's adapter not plugged in, and no
// port of the machine's to stand in: no box, the caption says so, and the
// readings are logged once the adapter is there.
TEST_F(LineTest, StartWithoutTheAdapterWaitsForItSilently) {
  TStandIns none;
  std::remove((pty.Dir() + "ports/COM1").c_str());
  StartWithCom1();
  EXPECT_EQ(Caption(), kLostCaption);
  pty.AddLink(1);
  ASSERT_TRUE(ServeEventsUntil([&] { return Caption() == kCounterCaption; })) << Caption();
  ASSERT_TRUE(Logged(pty, 4444));
  EXPECT_TRUE(messages.empty()) << messages.front();
}

TEST_F(LineTest, PortChosenByHandThatDoesNotOpenSaysSo) {
  pty.AddLink(2, "/nonexistent/ttyUSB0");
  StartOnCom1();
  fparam->c2->click();
  Tick();
  EXPECT_EQ(messages, std::vector<std::string>{"ComPort not avaliable"});
  EXPECT_EQ(Caption(), kCounterCaption) << "no lost line to wait for";
  EXPECT_EQ(CounterLineLost(), 0);
}

}  // namespace
