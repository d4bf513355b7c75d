// The program with COM1 on a pseudo-terminal, whose line the test pulls and
// plugs again.
#pragma once

#include <QApplication>
#include <QHelpEvent>
#include <string>

#include "platform/serial_ports.h"
#include "pty_port.h"
#include "store/ion_rec.h"
#include "ui/counter_link.h"
#include "ui/graf.h"
#include "ui_fixture.h"

inline const std::string kCounterCaption = "Velmora 7K chart  :Counter";
inline const std::string kLostCaption = kCounterCaption + " - no signal on COM1";

inline TBytes Frame(int32_t plus) {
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
