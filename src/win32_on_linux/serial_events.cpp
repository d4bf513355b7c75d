/*
 * Creates, sets and resets events held as eventfd objects behind handles, and completes a transfer
 * into its record and event.
 */
#include "win32_on_linux/serial_events.h"

#include <sys/eventfd.h>

namespace winserial {

BOOL FinishTransfer(DWORD error, DWORD count, DWORD* done, OVERLAPPED* ov) {
  if (done) *done = count;
  if (ov) {
    // Filled before Set, as the set event lets a waiter read the record.
    ov->Internal = error;
    ov->InternalHigh = count;
    if (auto ev = Lookup<TEventObj>(ov->hEvent)) ev->Set();
  }
  return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

}  // namespace winserial

using namespace winserial;

HANDLE CreateEventA(void* /*security*/, BOOL manualReset, BOOL initialState, const char* name) {
  // Named events are refused, since there is no sharing by name.
  if (name) {
    Fail(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto ev = std::make_shared<TEventObj>();
  ev->manualReset = manualReset != FALSE;
  // A non-zero counter is the signalled state.
  ev->fd = eventfd(initialState ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (ev->fd < 0) {
    FailErrno();
    return 0;
  }
  return Register(ev);
}

BOOL SetEvent(HANDLE h) {
  auto ev = Lookup<TEventObj>(h);
  if (!ev) return FALSE;
  ev->Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE h) {
  auto ev = Lookup<TEventObj>(h);
  if (!ev) return FALSE;
  ev->Reset();
  return TRUE;
}
