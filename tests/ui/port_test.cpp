// The windows with the real counter link on a pseudo-terminal.
#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QRadioButton>
#include <cstdlib>
#include <functional>

#include "chart/gr_types.h"
#include "common/messages.h"
#include "platform/serial_ports.h"
#include "pty_port.h"
#include "store/ion_rec.h"
#include "ui/counter_link.h"
#include "ui/graf.h"
#include "ui/monitor.h"
#include "ui/param.h"
#include "ui/requests.h"
#include "ui_fixture.h"

namespace {

// Each test gets its own pseudo-terminal as the serial port. The tests that set PortNum to 1
// expect the program to open it: bytes sent through pty_ then arrive as counter readings, and what
// the program writes comes back through Received.
class PortTest : public UiTest {
 protected:
  // The base goes first because it creates the application and resets the requests. The ports
  // folder is set here, before a test creates the windows, so that the port is looked up beside
  // the pseudo-terminal.
  void SetUp() override {
    UiTest::SetUp();
    InstallWakeHook();
    UsePortsFolder(pty_.Dir() + "ports");
  }
  // Up to n bytes the program wrote to the port, waiting at most 5 s.
  std::string Received(size_t n) {
    const TBytes bytes = pty_.Receive(n, 5000);
    return std::string(bytes.begin(), bytes.end());
  }
  // A frame is 12 bytes: both values low byte first in four bytes each, then four zeros. The top
  // byte of each value is sent as zero, so only 24 bits travel: 1000 goes out as E8 03 00 00.
  void SendFrame(int32_t plus, int32_t minus) {
    pty_.Send({uint8_t(plus), uint8_t(plus >> 8), uint8_t(plus >> 16), 0, uint8_t(minus),
               uint8_t(minus >> 8), uint8_t(minus >> 16), 0, 0, 0, 0, 0});
  }
  TPtyPort pty_;
};

TEST_F(PortTest, MeasureTimeButtonsSendTheCommand) {
  TCfgRec cfg{};
  cfg.PortNum = 1;
  StartWith(cfg);
  Tick();
  ASSERT_TRUE(messages.empty()) << messages.front();
  fparam->RadioButton5->click();
  Tick();
  // The length is given because the command holds zero bytes; without it the string would end
  // after 44 06.
  EXPECT_EQ(Received(8), std::string("\x44\x06\x00\x19\x7B\x00\x7B\x00", 8));
  fparam->RadioButton4->click();
  Tick();
  EXPECT_EQ(Received(8), std::string("\x44\x06\x40\x06\x7B\x00\x7B\x00", 8));
}

TEST_F(PortTest, MeasureTimeWithoutAPortEndsTheTickWithItsMessage) {
  Start();
  Tick();
  fparam->RadioButton4->click();
  CaptionRequest = 1;
  Tick();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("Unable to write to port"), std::string::npos) << messages[0];
  // The failed request is cleared, so later ticks don't repeat the message, while the caption
  // request set before the tick is still waiting: the tick stopped at the failure.
  EXPECT_EQ(MeasureRequest, 0);
  EXPECT_EQ(CaptionRequest, 1);
}

TEST_F(PortTest, ReadingsReachTheLogTheListAndTheChart) {
  TCfgRec cfg{};
  cfg.PortNum = 1;
  cfg.Flags = 2 + 64;
  StartWith(cfg);
  Tick();
  ASSERT_TRUE(messages.empty()) << messages.front();
  for (int i = 1; i <= 3; ++i) {
    SendFrame(1000 * i, 500);
    ASSERT_TRUE(ServeEventsUntil([&] { return fMonitor->LineCount() == i; }));
    // The next frame must come after a pause.
    QElapsedTimer t;
    t.start();
    // The pause serves events instead of sleeping, so the timers and the link go on working
    // between the frames.
    ServeEventsUntil([&] { return t.elapsed() > 650; });
  }
  EXPECT_EQ(FileRecCount(CounterFile), 3);
  EXPECT_EQ(fMonitor->Line(0).toStdString().substr(8, 12), "       20.00");
  // The refresh timer has been running meanwhile; one more tick for sure.
  RedrawRequest = 1;
  Tick();
  EXPECT_EQ(Field->RecCount, 3);
  EXPECT_EQ(Field->LastRec.Plus, 3000);
  // Ion+ in red somewhere on the surface.
  const QImage& im = Form1->Surface();
  bool red = false;
  for (int y = 0; y < im.height() && !red; ++y) {
    for (int x = 0; x < 600 && !red; ++x) red = im.pixel(x, y) == qRgb(255, 0, 0);
  }
  EXPECT_TRUE(red);
}

TEST_F(PortTest, TicksAndReadingsGoOnWhileAMessageBoxIsOpen) {
  TCfgRec cfg{};
  cfg.PortNum = 1;
  cfg.Flags = 64;
  StartWith(cfg);
  Tick();
  ASSERT_TRUE(messages.empty()) << messages.front();
  bool served = false;
  // The box's own event loop, as a modal QMessageBox runs one.
  SetMessageHandler([&](const std::string&) {
    const int renders = Form1->RenderCount();
    SendFrame(1234, 567);
    served = ServeEventsUntil(
        [&] { return fMonitor->LineCount() == 1 && Form1->RenderCount() > renders; });
  });
  WriteBytes(Path("bad.dat"), "");
  dialogs.Answer = Path("bad.dat");
  fparam->SpeedButton4Click();
  EXPECT_TRUE(served);
  EXPECT_EQ(FileRecCount(CounterFile), 1);
}

}  // namespace
