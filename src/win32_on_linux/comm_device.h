// An open serial device of the serial layer: its descriptor, settings kept
// for the calls that ask for them, the event history between waits, and the
// pending comm wait.
#pragma once

#include <linux/serial.h>
#include <poll.h>

#include <memory>
#include <mutex>

#include "win32_on_linux/handle_table.h"
#include "win32_on_linux/serial_events.h"

namespace winserial {

// What poll says of a device that has hung up or gone.
constexpr short kHangUpEvents = POLLHUP | POLLERR | POLLNVAL;

// What a wait on a pending comm event has to watch. The descriptor is always
// watched: poll reports a hang-up even when no event is asked for.
struct TWatch {
  short fdEvents = 0;
  int sliceMs = -1;
};

struct TDevice : TObject {
  int fd = -1;
  int kick = -1;  // wakes a waiter when the state changes elsewhere
  std::mutex m;
  bool closed = false;
  DWORD mask = 0;
  COMMTIMEOUTS timeouts{};
  DWORD inQueue = 0;
  DWORD outQueue = 0;
  bool hasCounters = false;
  serial_icounter_struct eventCounts{};
  serial_icounter_struct errorCounts{};
  DWORD rxSeen = 0;  // bytes of the input queue already reported
  bool txPending = false;
  DWORD* waitMask = nullptr;
  OVERLAPPED* waitOv = nullptr;
  std::shared_ptr<TEventObj> waitEvent;

  ~TDevice() override;

  // Gives the port back: the terminal keeps its exclusive flag after our
  // close while its other side stays open, and would refuse every later
  // open by an ordinary user.
  void Release();
  void Kick();
  bool Counters(serial_icounter_struct& c) const;
  // The events present now (lock held); a failure code when the device is gone.
  DWORD Check(DWORD& events);
  DWORD CounterEvents(const serial_icounter_struct& c) const;
  // Ends the pending comm wait (lock held).
  void Complete(DWORD events, DWORD error);
  // Completes the pending wait when an event is there, else says what to watch.
  TWatch TryComplete();
};

}  // namespace winserial
