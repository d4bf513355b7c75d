#include "link/com_thread.h"

#include "link/com_port.h"

namespace {

// Windows bit of each TEvent member, by ordinal.
constexpr DWORD kEventBits[] = {EV_RXCHAR, EV_TXEMPTY, EV_RXFLAG, EV_RING, EV_BREAK,
                                EV_CTS,    EV_DSR,     EV_ERR,    EV_RLSD};

// After a failed wait the next one starts this much later, so a failing
// device costs no CPU and a stop is still seen at once.
constexpr DWORD kRetryDelayMs = 100;
// What NextEvents returns once the thread is to stop; no system error has it.
constexpr DWORD kStopped = MAXDWORD;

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

// The system may still write into the record and the mask of a pending
// wait: it must have ended before they go. A mask of 0 ends it at once.
void EndPendingWait(HANDLE device, OVERLAPPED& ov) {
  SetCommMask(device, 0);
  DWORD unused;
  GetOverlappedResult(device, &ov, &unused, TRUE);
}

}  // namespace

// Hung up: ERROR_DEVICE_NOT_CONNECTED on Linux; under Wine the pending wait
// is aborted, a wait begun after it fails as not ready and every read as a
// broken pipe. Pulled: Windows reports a removed USB adapter with any of the
// others.
bool LineGone(DWORD code) {
  constexpr DWORD kGone[] = {ERROR_DEVICE_NOT_CONNECTED, ERROR_OPERATION_ABORTED, ERROR_NOT_READY,
                             ERROR_BROKEN_PIPE,          ERROR_ACCESS_DENIED,     ERROR_BAD_COMMAND,
                             ERROR_DEVICE_REMOVED,       ERROR_GEN_FAILURE};
  for (DWORD gone : kGone) {
    if (code == gone) return true;
  }
  return false;
}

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

DWORD TComThread::NextEvents(HANDLE device, OVERLAPPED& ov) {
  // The failure's code is taken before the stop test can overwrite it.
  const DWORD result = WaitCommEvent(device, &EventMask, &ov) ? ERROR_SUCCESS : GetLastError();
  if (result != ERROR_IO_PENDING) return Stopping(0) ? kStopped : result;
  const HANDLE handles[2] = {StopEvent, ov.hEvent};
  if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
    EndPendingWait(device, ov);
    return kStopped;
  }
  DWORD unused;
  return GetOverlappedResult(device, &ov, &unused, FALSE) ? ERROR_SUCCESS : GetLastError();
}

bool TComThread::Stopping(DWORD ms) {
  return WaitForSingleObject(StopEvent, ms) != WAIT_TIMEOUT;
}

void TComThread::WaitLoop() {
  OVERLAPPED ov{};
  ov.hEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  HANDLE device = port_.Handle();
  try {
    for (DWORD result; (result = NextEvents(device, ov)) != kStopped;) {
      if (result == ERROR_SUCCESS) {
        Synchronize([this] { DispatchEvents(); });
      } else if (LineGone(result)) {
        // Every further wait would fail at once: tell the main thread, which
        // decides, and wait only to be stopped.
        Synchronize([this] { port_.DoLineLost(); });
        Stopping(INFINITE);
        break;
      } else if (Stopping(kRetryDelayMs)) {
        break;
      }
    }
  } catch (...) {
    // A handler's exception ends the thread; the port stays marked open.
  }
  PurgeComm(device, PURGE_RXABORT | PURGE_RXCLEAR);
  CloseHandle(ov.hEvent);
}
