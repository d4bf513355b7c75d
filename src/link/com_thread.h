// TComThread: the event thread of an open TComPort. It waits for the port's
// events and hands each wait's events to the main thread, blocking until
// they have been fired there. A device that hangs up or goes away is handed
// over once, as OnLineLost; the thread then only waits to be stopped.
#pragma once

#include <cstdint>

#include "platform/main_sync.h"
#include "platform/win_serial.h"

class TComPort;

// The Windows event bits of a set of TEvent members.
DWORD EventMaskOf(uint16_t events);

// Whether a wait's or a transfer's failure code says the device is gone:
// hung up or pulled.
bool LineGone(DWORD code);

// Fires the port's events for the bits of mask, in the fixed order RxChar,
// TxEmpty, Break, Ring, CTS, DSR, RxFlag, RLSD, Error.
void DispatchCommEvents(TComPort& port, DWORD mask);

class TComThread : public TThread {
 public:
  // Sets the device's event mask from the port's Events and starts waiting.
  explicit TComThread(TComPort& port);
  // SignalStop, then waits for the end, serving a pending hand-over.
  ~TComThread() override;

  void SignalStop();

 protected:
  void Execute() override { WaitLoop(); }

 private:
  void WaitLoop();
  // Waits for the device's next events: ERROR_SUCCESS with EventMask set,
  // the failure's code, or kStopped once a stop is signalled.
  DWORD NextEvents(HANDLE device, OVERLAPPED& ov);
  // Whether a stop is signalled within ms.
  bool Stopping(DWORD ms);
  void DispatchEvents() { DispatchCommEvents(port_, EventMask); }

  TComPort& port_;
  DWORD EventMask = 0;
  HANDLE StopEvent = INVALID_HANDLE_VALUE;
};
