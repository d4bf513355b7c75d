// Transfers on an open device, its input-queue count and the purge.
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "win32_on_linux/comm_device.h"
#include "win32_on_linux/serial_waits.h"

namespace {

using namespace winserial;

bool HungUp(const TDevice& dev) {
  pollfd p{dev.fd, POLLIN, 0};
  // A zero time-out only samples; hang-up bits are reported though not asked for.
  return poll(&p, 1, 0) == 1 && (p.revents & kHangUpEvents);
}

// Waits up to ms for the device to be ready for a transfer.
DWORD WaitReady(TDevice& dev, short events, int ms) {
  pollfd p{dev.fd, events, 0};
  // An interrupted poll passes as ready: the caller tries the transfer again and works out the
  // time left anew.
  if (poll(&p, 1, ms) < 0 && errno != EINTR) return FromErrno(errno);
  if (p.revents & kHangUpEvents) return ERROR_DEVICE_NOT_CONNECTED;
  return ERROR_SUCCESS;
}

// Reads until count bytes are in, the time is up or the device fails; got must start at 0 and
// holds what arrived even on failure.
DWORD ReadSome(TDevice& dev, char* buf, DWORD count, DWORD& got) {
  COMMTIMEOUTS to;
  {
    std::lock_guard<std::mutex> g(dev.m);
    to = dev.timeouts;
  }
  // MAXDWORD with both totals 0 asks for only what is already there, so the loop returns without
  // waiting.
  bool atOnce = to.ReadIntervalTimeout == MAXDWORD && to.ReadTotalTimeoutMultiplier == 0 &&
                to.ReadTotalTimeoutConstant == 0;
  // Widened to 64 bits before multiplying. A multiplier of 10, 8 bytes and a constant of 50 give
  // 130 ms; a total of 0 means no limit.
  uint64_t total = uint64_t{to.ReadTotalTimeoutMultiplier} * count + to.ReadTotalTimeoutConstant;
  bool limited = total != 0;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(total);
  for (;;) {
    ssize_t n = read(dev.fd, buf + got, count - got);
    if (n > 0) got += static_cast<DWORD>(n);
    if (n < 0 && errno != EAGAIN && errno != EINTR) return FromErrno(errno);
    // A raw terminal reads nothing both when quiet and when hung up.
    if (n == 0 && got == 0 && HungUp(dev)) return ERROR_DEVICE_NOT_CONNECTED;
    if (got == count || atOnce) return ERROR_SUCCESS;
    int ms = Remaining(limited, deadline);
    if (ms == 0) return ERROR_SUCCESS;
    DWORD error = WaitReady(dev, POLLIN, ms);
    // Bytes already read outweigh a failure to wait, so they are returned as a success.
    if (error != ERROR_SUCCESS) return got ? ERROR_SUCCESS : error;
  }
}

DWORD WriteSome(TDevice& dev, const char* buf, DWORD count, DWORD& put) {
  COMMTIMEOUTS to;
  {
    std::lock_guard<std::mutex> g(dev.m);
    to = dev.timeouts;
  }
  uint64_t total = uint64_t{to.WriteTotalTimeoutMultiplier} * count + to.WriteTotalTimeoutConstant;
  bool limited = total != 0;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(total);
  while (put < count) {
    ssize_t n = write(dev.fd, buf + put, count - put);
    if (n > 0) put += static_cast<DWORD>(n);
    if (n < 0 && errno != EAGAIN && errno != EINTR) return FromErrno(errno);
    if (put == count) break;
    int ms = Remaining(limited, deadline);
    if (ms == 0) break;  // timed out: report what the driver took
    DWORD error = WaitReady(dev, POLLOUT, ms);
    // Unlike in ReadSome, a failure is returned even after part was written; put still tells how
    // much.
    if (error != ERROR_SUCCESS) return error;
  }
  return ERROR_SUCCESS;
}

}  // namespace

BOOL ClearCommError(HANDLE h, DWORD* errors, COMSTAT* stat) {
  auto dev = Lookup<TDevice>(h);
  if (!dev) return FALSE;
  int in = 0;
  int out = 0;
  if (ioctl(dev->fd, FIONREAD, &in) != 0 || ioctl(dev->fd, TIOCOUTQ, &out) != 0) {
    return FailErrno();
  }
  std::lock_guard<std::mutex> g(dev->m);
  serial_icounter_struct c{};
  DWORD flags = 0;
  if (dev->Counters(c)) {
    // A baseline apart from eventCounts, so an EV_ERR told to a waiter does not hide the flags
    // here; replacing it reports each change once.
    const serial_icounter_struct& o = dev->errorCounts;
    if (c.buf_overrun != o.buf_overrun) flags |= CE_RXOVER;
    if (c.overrun != o.overrun) flags |= CE_OVERRUN;
    if (c.parity != o.parity) flags |= CE_RXPARITY;
    if (c.frame != o.frame) flags |= CE_FRAME;
    if (c.brk != o.brk) flags |= CE_BREAK;
    dev->errorCounts = c;
  }
  if (errors) *errors = flags;
  if (stat) *stat = COMSTAT{0, static_cast<DWORD>(in), static_cast<DWORD>(out)};
  return TRUE;
}

BOOL PurgeComm(HANDLE h, DWORD flags) {
  auto dev = Lookup<TDevice>(h);
  if (!dev) return FALSE;
  // Transfers complete before they return, so there is nothing to abort.
  if ((flags & PURGE_RXCLEAR) && tcflush(dev->fd, TCIFLUSH) != 0) return FailErrno();
  if ((flags & PURGE_TXCLEAR) && tcflush(dev->fd, TCOFLUSH) != 0) return FailErrno();
  std::lock_guard<std::mutex> g(dev->m);
  // Left at 10, say, it would hide the next 10 bytes from EV_RXCHAR.
  if (flags & PURGE_RXCLEAR) dev->rxSeen = 0;
  return TRUE;
}

BOOL ReadFile(HANDLE h, void* buffer, DWORD count, DWORD* done, OVERLAPPED* ov) {
  auto dev = Lookup<TDevice>(h);
  if (!dev) return FALSE;
  if (!buffer && count != 0) return Fail(ERROR_INVALID_PARAMETER);
  DWORD got = 0;
  // A count of 0 succeeds without touching the device.
  DWORD error = count ? ReadSome(*dev, static_cast<char*>(buffer), count, got) : ERROR_SUCCESS;
  {
    std::lock_guard<std::mutex> g(dev->m);
    // Reported bytes leave the queue first: of 6 reported, reading 4 leaves 2, reading 8 leaves 0.
    dev->rxSeen = got >= dev->rxSeen ? 0 : dev->rxSeen - got;
  }
  return FinishTransfer(error, got, done, ov);
}

BOOL WriteFile(HANDLE h, const void* buffer, DWORD count, DWORD* done, OVERLAPPED* ov) {
  auto dev = Lookup<TDevice>(h);
  if (!dev) return FALSE;
  if (!buffer && count != 0) return Fail(ERROR_INVALID_PARAMETER);
  DWORD put = 0;
  DWORD error =
      count ? WriteSome(*dev, static_cast<const char*>(buffer), count, put) : ERROR_SUCCESS;
  // Bytes taken before a failure count too. The kick makes a sleeping waiter call TryComplete
  // again, which now samples for the queue to drain.
  if (put != 0) {
    std::lock_guard<std::mutex> g(dev->m);
    dev->txPending = true;
    dev->Kick();
  }
  return FinishTransfer(error, put, done, ov);
}
