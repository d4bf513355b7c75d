/*
 * Owns the one counter port and its acquisition for the main window and judges whether readings
 * still arrive. A reading comes in through the hooks, which log it, restart the silence clock
 * QuietSince, and pass it to publishing, the counter data window and the redraw flag.
 * CreateCounterPort has to come before the calls that select, serve, close or query the port, and
 * FreeCounterPort after the last of them.
 */
#include "ui/counter_link.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QWidget>
#include <memory>
#include <string>

#include "chart/gr_types.h"
#include "link/acquisition.h"
#include "link/com_port.h"
#include "net/publishing.h"
#include "platform/main_sync.h"
#include "platform/mm_timer.h"
#include "platform/serial_ports.h"
#include "store/store.h"
#include "ui/monitor.h"
#include "ui/network_page.h"
#include "ui/param.h"
#include "ui/requests.h"

namespace {

std::unique_ptr<TComPort> ComPort;
std::unique_ptr<TAcquisition> Acquisition;
// timeGetTime of the last reading, or of the port's opening when later.
uint32_t QuietSince = 0;

// The windows a reading reaches; the Properties and counter data windows
// may already be gone while the closing port serves a last hand-over.
TAcquisitionHooks WindowHooks() {
  TAcquisitionHooks h;
  h.AppendRec = [](const TIonRec& r) {
    AppendCounterRec(r);
    QuietSince = timeGetTime();
    if (Publishing != nullptr) Publishing->Logged(r);
  };
  h.AddReading = [](const TIonRec& r) {
    if (fMonitor != nullptr) fMonitor->AddReading(r);
  };
  // Field is read when the hook is called, not when it is built, so the hooks can be made before
  // the chart objects exist.
  h.AvgCount = [] { return Field->AvgCount; };
  h.FromCounter = [] { return Field->FromCounter; };
  h.CounterChecked = [] { return fparam != nullptr && fparam->cbCounter->isChecked(); };
  h.MonitorGone = [] { return MonitorGone || fMonitor == nullptr; };
  h.RequestRedraw = [] { RedrawRequest = 1; };
  return h;
}

QString PortText(int32_t portNum) {
  return QString::fromStdString(PortDescription(portNum));
}

class TPortHint : public QObject {
 public:
  TPortHint(int32_t portNum, QWidget* button) : QObject(button), portNum_(portNum) {}

 protected:
  // The filter runs ahead of the button's own handling, so the text is already fresh when Qt shows
  // the tip. Returning false lets the event go on to the button.
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::ToolTip)
      static_cast<QWidget*>(watched)->setToolTip(PortText(portNum_));
    return false;
  }

 private:
  int32_t portNum_;
};

}  // namespace

void CreateCounterPort() {
  ComPort = std::make_unique<TComPort>();
  Acquisition = std::make_unique<TAcquisition>(*ComPort, WindowHooks());
}

void SelectCounterPort(int32_t portNum, bool unattended) {
  Acquisition->SelectPort(portNum, unattended ? pcUnattended : pcByHand);
  // A newly chosen port gets the full quiet time before it is reported as silent.
  QuietSince = timeGetTime();
}

bool ServeCounterLine() {
  const bool changed = Acquisition->ServeLostLine();
  if (changed) QuietSince = timeGetTime();
  return changed;
}

// The first reason that applies wins, so a lost line is named even when its port is closed. At
// 59999 ms the counter still measures; 60000 gives "1 minute", and 150000 / 60000 = 2 gives "2
// minutes", since kQuietMs is itself one minute.
TCounterState CounterState(int32_t portNum, bool open, int32_t lostPort, uint32_t quietMs) {
  if (lostPort != 0) return {false, "No signal on COM" + std::to_string(lostPort)};
  if (!open) return {false, "No counter port open"};
  if (quietMs < kQuietMs) return {true, ""};
  const uint32_t minutes = quietMs / kQuietMs;
  return {false, "No reading from COM" + std::to_string(portNum) + " for " +
                     (minutes == 1 ? "1 minute" : std::to_string(minutes) + " minutes")};
}

TCounterState CurrentCounterState() {
  // Unsigned, the difference is right across the counter's wrap.
  return CounterState(Cfg.PortNum, ComPort->Opened(), Acquisition->LostPort(),
                      timeGetTime() - QuietSince);
}

int32_t CounterLineLost() {
  return Acquisition->LostPort();
}

void SendCounterMeasureTime() {
  Acquisition->MeasureTimeMs = MeasureTimeMs;
  Acquisition->SendMeasureTime();
}

void CloseCounterPort() {
  ComPort->Close();
}

void FreeCounterPort() {
  // The acquisition was built on *ComPort, so it goes before the port does.
  Acquisition.reset();
  ComPort.reset();
}

void InstallWakeHook() {
  SetMainWakeHook([] {
    // The hook only posts an event: the jobs run later in the application object's thread,
    // whichever thread called the hook.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { RunPendingJobs(); }, Qt::QueuedConnection);
  });
}

void ShowPortInTooltip(QWidget* button, int32_t portNum) {
  button->setToolTip(PortText(portNum));
  // The button is the filter's parent and deletes it, so nobody else has to keep it.
  button->installEventFilter(new TPortHint(portNum, button));
}
