#include "ui/counter_link.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QMetaObject>
#include <memory>

#include "chart/gr_types.h"
#include "link/acquisition.h"
#include "link/com_port.h"
#include "platform/main_sync.h"
#include "ui/monitor.h"
#include "ui/param.h"
#include "ui/requests.h"

namespace {

std::unique_ptr<TComPort> ComPort;
std::unique_ptr<TAcquisition> Acquisition;

// The windows a reading reaches; the Properties and counter data windows
// may already be gone while the closing port serves a last hand-over.
TAcquisitionHooks WindowHooks() {
  TAcquisitionHooks h;
  h.AddReading = [](const TIonRec& r) {
    if (fMonitor != nullptr) fMonitor->AddReading(r);
  };
  h.AvgCount = [] { return Field->AvgCount; };
  h.FromCounter = [] { return Field->FromCounter; };
  h.CounterChecked = [] { return fparam != nullptr && fparam->cbCounter->isChecked(); };
  h.MonitorGone = [] { return MonitorGone || fMonitor == nullptr; };
  h.RequestRedraw = [] { RedrawRequest = 1; };
  return h;
}

}  // namespace

void CreateCounterPort() {
  ComPort = std::make_unique<TComPort>();
  Acquisition = std::make_unique<TAcquisition>(*ComPort, WindowHooks());
}

void SelectCounterPort(int32_t portNum) {
  Acquisition->SelectPort(portNum);
}

void SendCounterMeasureTime() {
  Acquisition->MeasureTimeMs = MeasureTimeMs;
  Acquisition->SendMeasureTime();
}

void CloseCounterPort() {
  ComPort->Close();
}

void FreeCounterPort() {
  Acquisition.reset();
  ComPort.reset();
}

void InstallWakeHook() {
  SetMainWakeHook([] {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { RunPendingJobs(); }, Qt::QueuedConnection);
  });
}
