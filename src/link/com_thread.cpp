#include "link/com_thread.h"

#include "link/com_port.h"

namespace {

// Windows bit of each TEvent member, by ordinal.
constexpr DWORD kEventBits[] = {EV_RXCHAR, EV_TXEMPTY, EV_RXFLAG, EV_RING, EV_BREAK,
                                EV_CTS,    EV_DSR,     EV_ERR,    EV_RLSD};

// After a failed wait the next one starts this much later, so a failing
// device costs no CPU and a stop is still seen at once.
constexpr DWORD kRetryDelayMs = 100;

struct TFiring {
  DWORD bit;
  void (TComPort::*fire)();
};
constexpr TFiring kFiringOrder[] = {
    {EV_RXCHAR, &TComPort::DoRxChar}, {EV_TXEMPTY, &TComPort::DoTxEmpty},
    {EV_BREAK, &TComPort::DoBreak},   {EV_RING, &TComPort::DoRing},
    {EV_CTS, &TComPort::DoCTS},       {EV_DSR, &TComPort::DoDSR},
    {EV_RXFLAG, &TComPort::DoRxFlag}, {EV_RLSD, &TComPort::DoRLSD},
    {EV_ERR, &TComPort::DoError},
};

}  // namespace

DWORD EventMaskOf(uint16_t events) {
  DWORD mask = 0;
  for (int e = evRxChar; e <= evRLSD; ++e) {
    if (events & (1u << e)) mask |= kEventBits[e];
  }
  return mask;
}

void DispatchCommEvents(TComPort& port, DWORD mask) {
  for (const TFiring& f : kFiringOrder) {
    if (mask & f.bit) (port.*f.fire)();
  }
}

TComThread::TComThread(TComPort& port) : port_(port) {
  StopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetCommMask(port_.Handle(), EventMaskOf(port_.Events));
  Start(true);
}

TComThread::~TComThread() {
  SignalStop();
  WaitFor();
  CloseHandle(StopEvent);
}

void TComThread::SignalStop() {
  SetEvent(StopEvent);
}

void TComThread::WaitLoop() {
  OVERLAPPED ov{};
  ov.hEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  const HANDLE handles[2] = {StopEvent, ov.hEvent};
  HANDLE device = port_.Handle();
  try {
    for (;;) {
      WaitCommEvent(device, &EventMask, &ov);
      if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) break;
      DWORD unused;
      if (GetOverlappedResult(device, &ov, &unused, FALSE)) {
        Synchronize([this] { DispatchEvents(); });
      } else if (GetLastError() == ERROR_DEVICE_NOT_CONNECTED) {
        // Every further wait would fail at once: tell the main thread, which
        // decides, and wait only to be stopped.
        Synchronize([this] { port_.DoLineLost(); });
        WaitForSingleObject(StopEvent, INFINITE);
        break;
      } else if (WaitForSingleObject(StopEvent, kRetryDelayMs) != WAIT_TIMEOUT) {
        break;
      }
    }
  } catch (...) {
    // A handler's exception ends the thread; the port stays marked open.
  }
  PurgeComm(device, PURGE_RXABORT | PURGE_RXCLEAR);
  CloseHandle(ov.hEvent);
}
