/*
 * Waits on events, and on the comm waits that complete into them. WaitCommEvent either answers at
 * once or leaves a pending wait in the device and a weak link to it in the event. No background
 * thread watches the port, so it is WaitForMultipleObjects that follows the link and calls
 * TryComplete; GetOverlappedResult then reads the record. Locks are taken device first, then
 * event, or one after the other.
 */
#include "win32_on_linux/serial_waits.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "win32_on_linux/comm_device.h"

namespace winserial {

namespace {

constexpr uintptr_t kPending = ERROR_IO_PENDING;

// Adds what the pending comm waits behind the events need watched; returns the
// poll time-out, shortened where a wait has to sample its device.
int WatchDevices(const std::vector<std::shared_ptr<TEventObj>>& events, std::vector<pollfd>& fds,
                 std::vector<std::shared_ptr<TDevice>>& devices, int timeout) {
  for (const auto& ev : events) {
    std::shared_ptr<TDevice> dev;
    {
      // Let go before TryComplete, which locks the device and then perhaps this event.
      std::lock_guard<std::mutex> g(ev->m);
      dev = ev->pendingDevice.lock();
    }
    if (!dev) continue;
    TWatch w = dev->TryComplete();
    fds.push_back({dev->kick, POLLIN, 0});
    fds.push_back({dev->fd, w.fdEvents, 0});
    devices.push_back(dev);
    // The shortest slice wins: no limit (-1) with slices of 50 and 5 gives 5.
    if (w.sliceMs >= 0 && (timeout < 0 || w.sliceMs < timeout)) timeout = w.sliceMs;
  }
  return timeout;
}

}  // namespace

int Remaining(bool limited, Clock::time_point deadline) {
  if (!limited) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Whole milliseconds, rounded down: 0.9 ms left counts as 0, that is, timed out.
  return static_cast<int>(std::max<int64_t>(0, left.count()));
}

void Abandon(const std::shared_ptr<TEventObj>& ev) {
  std::shared_ptr<TDevice> dev;
  {
    std::lock_guard<std::mutex> g(ev->m);
    dev = ev->pendingDevice.lock();
    ev->pendingDevice.reset();
  }
  if (!dev) return;
  std::lock_guard<std::mutex> g(dev->m);
  // Between the two locks the wait may have ended or a new one begun with another event.
  if (dev->waitEvent != ev) return;
  dev->waitMask = nullptr;
  dev->waitOv = nullptr;
  dev->waitEvent.reset();
}

}  // namespace winserial

using namespace winserial;

BOOL WaitCommEvent(HANDLE h, DWORD* eventMask, OVERLAPPED* ov) {
  auto dev = Lookup<TDevice>(h);
  if (!dev) return FALSE;
  if (!eventMask || !ov) return Fail(ERROR_INVALID_PARAMETER);
  auto ev = Lookup<TEventObj>(ov->hEvent);
  if (!ev) return FALSE;
  // Clears an earlier signal, which would look like the end of this wait.
  ev->Reset();
  std::lock_guard<std::mutex> g(dev->m);
  if (dev->waitOv) return Fail(ERROR_INVALID_PARAMETER);
  DWORD events = 0;
  DWORD error = dev->Check(events);
  if (error != ERROR_SUCCESS || events != 0) {
    *eventMask = events;
    FinishTransfer(error, 0, nullptr, ov);
    return error == ERROR_SUCCESS ? TRUE : Fail(error);
  }
  // The caller's mask and record have to stay valid until the wait ends, as Complete writes
  // through these pointers.
  dev->waitMask = eventMask;
  dev->waitOv = ov;
  dev->waitEvent = ev;
  ov->Internal = kPending;
  std::lock_guard<std::mutex> ge(ev->m);
  ev->pendingDevice = dev;
  return Fail(ERROR_IO_PENDING);
}

BOOL GetOverlappedResult(HANDLE h, OVERLAPPED* ov, DWORD* done, BOOL wait) {
  auto dev = Lookup<TDevice>(h);
  if (!dev) return FALSE;
  if (!ov) return Fail(ERROR_INVALID_PARAMETER);
  if (wait && WaitForSingleObject(ov->hEvent, INFINITE) == WAIT_FAILED) return FALSE;
  // Complete fills the record under this lock, so it is read under it too.
  std::lock_guard<std::mutex> g(dev->m);
  if (ov->Internal == kPending) return Fail(ERROR_IO_INCOMPLETE);
  if (done) *done = static_cast<DWORD>(ov->InternalHigh);
  return ov->Internal == ERROR_SUCCESS ? TRUE : Fail(static_cast<DWORD>(ov->Internal));
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles || waitAll) {
    Fail(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<TEventObj>> events;
  for (DWORD i = 0; i < count; ++i) {
    auto ev = Lookup<TEventObj>(handles[i]);
    if (!ev) return WAIT_FAILED;
    events.push_back(std::move(ev));
  }
  bool limited = ms != INFINITE;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limited ? ms : 0);
  for (;;) {
    // The events first, in order, then per pending comm wait its kick and device.
    std::vector<pollfd> fds;
    for (const auto& ev : events) fds.push_back({ev->fd, POLLIN, 0});
    std::vector<std::shared_ptr<TDevice>> devices;
    // Comes before poll, because a wait completed here sets an event that poll then sees.
    int timeout = WatchDevices(events, fds, devices, Remaining(limited, deadline));
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
      FailErrno();
      return WAIT_FAILED;
    }
    for (DWORD i = 0; i < count; ++i) {
      // The lowest signalled index wins; Take fails if another thread took an auto-reset signal
      // first, and the loop goes on.
      if ((fds[i].revents & POLLIN) && events[i]->Take()) return WAIT_OBJECT_0 + i;
    }
    // Left unread, a kick would wake the next poll at once.
    for (const auto& dev : devices) {
      uint64_t v;
      (void)!read(dev->kick, &v, sizeof v);
    }
    // Checked after the events, so a time-out of 0 still polls once.
    if (limited && Remaining(true, deadline) == 0) return WAIT_TIMEOUT;
  }
}

DWORD WaitForSingleObject(HANDLE h, DWORD ms) {
  return WaitForMultipleObjects(1, &h, FALSE, ms);
}
