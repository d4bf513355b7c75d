/*
 * Opens serial ports as shared device objects and turns their state into comm events. CreateFileA
 * resolves the name, opens and locks the port and registers the device; a waiting thread then
 * calls TryComplete, which samples through Check and either ends the pending wait through Complete
 * or says what to poll. The device's mutex guards the wait and the counter baselines. Where an
 * event's mutex is needed too, the device's comes first.
 */
#include "win32_on_linux/comm_device.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "win32_on_linux/port_names.h"

namespace winserial {

namespace {

// Sampling periods while a wait cannot sleep on the descriptor alone.
constexpr int kTxSliceMs = 5;
constexpr int kSampleSliceMs = 50;
constexpr DWORD kCounterEvents = EV_BREAK | EV_ERR | EV_CTS | EV_DSR | EV_RLSD | EV_RING;

}  // namespace

TDevice::~TDevice() {
  // Runs with the last reference: a thread still polling holds one, so its descriptor numbers are
  // not reused under it.
  close(kick);
  Release();
  close(fd);
}

void TDevice::Release() {
  if (fd < 0) return;
  ioctl(fd, TIOCNXCL);
  flock(fd, LOCK_UN);
}

void TDevice::Kick() {
  uint64_t one = 1;
  (void)!write(kick, &one, sizeof one);
}

bool TDevice::Counters(serial_icounter_struct& c) const {
  return hasCounters && ioctl(fd, TIOCGICOUNT, &c) == 0;
}

DWORD TDevice::Check(DWORD& events) {
  events = 0;
  if (closed) return ERROR_OPERATION_ABORTED;
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 0) < 0) return FromErrno(errno);
  if (p.revents & kHangUpEvents) return ERROR_DEVICE_NOT_CONNECTED;
  int in = 0;
  int out = 0;
  if (ioctl(fd, FIONREAD, &in) != 0 || ioctl(fd, TIOCOUTQ, &out) != 0) {
    return FromErrno(errno);
  }
  // Only growth counts: with 3 bytes reported and 5 waiting the event fires and rxSeen becomes 5;
  // ReadFile and PurgeComm lower it again.
  if ((mask & EV_RXCHAR) && static_cast<DWORD>(in) > rxSeen) {
    events |= EV_RXCHAR;
    rxSeen = static_cast<DWORD>(in);
  }
  // Cleared once drained even when the mask lacks EV_TXEMPTY, so that an old write is not reported
  // later.
  if (txPending && out == 0) {
    txPending = false;
    if (mask & EV_TXEMPTY) events |= EV_TXEMPTY;
  }
  serial_icounter_struct c{};
  if ((mask & kCounterEvents) && Counters(c)) {
    // The whole snapshot becomes the baseline, so a change outside the mask is dropped here too.
    events |= CounterEvents(c) & mask;
    eventCounts = c;
  }
  return ERROR_SUCCESS;
}

DWORD TDevice::CounterEvents(const serial_icounter_struct& c) const {
  const serial_icounter_struct& o = eventCounts;
  DWORD ev = 0;
  if (c.brk != o.brk) ev |= EV_BREAK;
  if (c.frame != o.frame || c.overrun != o.overrun || c.parity != o.parity ||
      c.buf_overrun != o.buf_overrun) {
    ev |= EV_ERR;
  }
  if (c.cts != o.cts) ev |= EV_CTS;
  if (c.dsr != o.dsr) ev |= EV_DSR;
  if (c.dcd != o.dcd) ev |= EV_RLSD;
  if (c.rng != o.rng) ev |= EV_RING;
  return ev;
}

void TDevice::Complete(DWORD events, DWORD error) {
  *waitMask = events;
  waitOv->Internal = error;
  waitOv->InternalHigh = 0;
  // Moving the event out and clearing waitOv leaves the device free for the next wait; the record
  // is filled before Set, which wakes its reader.
  std::shared_ptr<TEventObj> ev = std::move(waitEvent);
  waitMask = nullptr;
  waitOv = nullptr;
  std::lock_guard<std::mutex> g(ev->m);
  ev->pendingDevice.reset();
  ev->Set();
}

TWatch TDevice::TryComplete() {
  std::lock_guard<std::mutex> g(m);
  TWatch w;
  if (!waitOv) return w;
  DWORD events = 0;
  DWORD error = Check(events);
  if (error != ERROR_SUCCESS || events != 0) {
    Complete(events, error);
    return w;
  }
  int in = 0;
  ioctl(fd, FIONREAD, &in);
  // Reported bytes still waiting would wake poll at once: sample instead.
  if ((mask & EV_RXCHAR) && in == 0) w.fdEvents = POLLIN;
  if ((mask & EV_RXCHAR) && in != 0) w.sliceMs = kSampleSliceMs;
  if (hasCounters && (mask & kCounterEvents)) w.sliceMs = kSampleSliceMs;
  // Comes last so that the 5 ms slice wins over 50: poll does not tell when the output queue has
  // drained.
  if (txPending) w.sliceMs = kTxSliceMs;
  return w;
}

}  // namespace winserial

using namespace winserial;

HANDLE CreateFileA(const char* name, DWORD access, DWORD /*shareMode*/, void* /*security*/,
                   DWORD disposition, DWORD flags, HANDLE /*templateFile*/) {
  if (!name || disposition != OPEN_EXISTING ||
      (access & (GENERIC_READ | GENERIC_WRITE)) != (GENERIC_READ | GENERIC_WRITE)) {
    Fail(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string path = ResolvePort(name, (flags & FILE_FLAG_NO_STAND_IN) == 0);
  if (path.empty()) {
    Fail(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto dev = std::make_shared<TDevice>();
  // Nonblocking, so that time-outs are kept by poll in the transfers, not by the driver.
  dev->fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (dev->fd < 0) {
    FailErrno();
    return INVALID_HANDLE_VALUE;
  }
  if (!isatty(dev->fd)) {
    Fail(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // flock also keeps out a second opener with the rights to pass TIOCEXCL.
  if (flock(dev->fd, LOCK_EX | LOCK_NB) != 0 || ioctl(dev->fd, TIOCEXCL) != 0) {
    FailErrno();
    return INVALID_HANDLE_VALUE;
  }
  dev->kick = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (dev->kick < 0) {
    FailErrno();
    return INVALID_HANDLE_VALUE;
  }
  // Counts from before the open become the baseline and are not reported as new.
  dev->hasCounters = ioctl(dev->fd, TIOCGICOUNT, &dev->eventCounts) == 0;
  dev->errorCounts = dev->eventCounts;
  return Register(dev);
}
