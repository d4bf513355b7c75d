/*
 * Emulates the Win32 serial and event calls on Linux terminals. Handles are keys into a shared
 * table of reference-counted objects: a device wraps a terminal descriptor, an event wraps an
 * eventfd. Reads and writes run to their end inside the call, while a comm wait may stay pending.
 * No background thread completes it: a thread that waits on its event checks the device, through
 * WaitForMultipleObjects, WatchDevices and TryComplete, and SetCommMask or CloseHandle can end it
 * early. Where both locks are held, the device's is taken before the event's.
 */
#include "platform/win_serial.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Thread-local, so a failure on one thread does not overwrite the code another is about to read.
thread_local DWORD tLastError = ERROR_SUCCESS;

// Stored in OVERLAPPED::Internal while a comm wait is open; Complete overwrites it with the final
// code, and GetOverlappedResult tells the two apart by it.
constexpr uintptr_t kPending = ERROR_IO_PENDING;
// Sampling periods while a wait cannot sleep on the descriptor alone.
constexpr int kTxSliceMs = 5;
constexpr int kSampleSliceMs = 50;
// Events derived from the driver's counters; a device without TIOCGICOUNT never reports them.
constexpr DWORD kCounterEvents = EV_BREAK | EV_ERR | EV_CTS | EV_DSR | EV_RLSD | EV_RING;

BOOL Fail(DWORD code) {
  tLastError = code;
  return FALSE;
}

// A refused flock gives EWOULDBLOCK and a terminal held exclusively gives EBUSY, so a port in use
// reads as access denied. The transfer loops handle EAGAIN, the same number on Linux, before they
// come here.
DWORD FromErrno(int e) {
  switch (e) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case ENOTDIR:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EBUSY:
    case EWOULDBLOCK:
      return ERROR_ACCESS_DENIED;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EINVAL:
    case ENOTTY:
      return ERROR_INVALID_PARAMETER;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EIO:
      return ERROR_DEVICE_NOT_CONNECTED;
    default:
      return ERROR_GEN_FAILURE;
  }
}

BOOL FailErrno() {
  return Fail(FromErrno(errno));
}

// The virtual destructor makes the type polymorphic, which Lookup's dynamic_pointer_cast needs to
// tell events from devices.
struct TObject {
  virtual ~TObject() = default;
};

struct TDevice;

// An event is set while its eventfd counter is not zero, so poll can watch it beside other
// descriptors. The link to the device is weak because the device holds the event strongly during a
// pending wait; two strong links would keep both alive.
struct TEventObj : TObject {
  int fd = -1;
  bool manualReset = true;
  std::mutex m;
  std::weak_ptr<TDevice> pendingDevice;  // a comm wait completes into this event
  ~TEventObj() override { close(fd); }

  // Adds to the counter: three calls before a wait leave 3, and a single read takes it back to 0,
  // so repeated signals merge into one.
  void Set() {
    uint64_t one = 1;
    (void)!write(fd, &one, sizeof one);
  }
  // The descriptor is non-blocking, so resetting an event that is not set returns at once.
  void Reset() {
    uint64_t v;
    (void)!read(fd, &v, sizeof v);
  }
  // Takes the signal of an auto-reset event; a manual-reset one stays set.
  bool Take() {
    if (manualReset) return true;
    uint64_t v;
    // When several threads wake for one signal, the first read gets the eight bytes; the others
    // fail with EAGAIN and go on waiting.
    return read(fd, &v, sizeof v) == sizeof v;
  }
};

// What a wait on a pending comm event has to watch. The descriptor is always
// watched: poll reports a hang-up even when no event is asked for.
struct TWatch {
  short fdEvents = 0;
  // -1 sets no limit; otherwise poll must return within this many milliseconds so that the device
  // is checked again.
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
  // Two baselines of the same counters, so that events given to a comm wait and errors given by
  // ClearCommError do not use up each other's changes.
  serial_icounter_struct eventCounts{};
  serial_icounter_struct errorCounts{};
  DWORD rxSeen = 0;  // bytes of the input queue already reported
  // Set when the driver has taken bytes, cleared when Check finds the output queue empty, so one
  // drain reports EV_TXEMPTY at most once.
  bool txPending = false;
  // These three are set and cleared together. The pointers belong to the caller of WaitCommEvent,
  // who must keep both objects alive until the wait ends.
  DWORD* waitMask = nullptr;
  OVERLAPPED* waitOv = nullptr;
  std::shared_ptr<TEventObj> waitEvent;

  ~TDevice() override {
    close(kick);
    Release();
    close(fd);
  }

  // Gives the port back: the terminal keeps its exclusive flag after our
  // close while its other side stays open, and would refuse every later
  // open by an ordinary user.
  void Release() {
    if (fd < 0) return;
    ioctl(fd, TIOCNXCL);
    flock(fd, LOCK_UN);
  }

  // The count stays readable until a waiter drains it, so a kick sent just before that waiter
  // enters poll is not lost.
  void Kick() {
    uint64_t one = 1;
    (void)!write(kick, &one, sizeof one);
  }

  bool Counters(serial_icounter_struct& c) const {
    return hasCounters && ioctl(fd, TIOCGICOUNT, &c) == 0;
  }

  // The events present now (lock held); a failure code when the device is gone.
  DWORD Check(DWORD& events) {
    events = 0;
    if (closed) return ERROR_OPERATION_ABORTED;
    // The zero time-out makes this a look at the present state; the lock is not held across a
    // sleep.
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) < 0) return FromErrno(errno);
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return ERROR_DEVICE_NOT_CONNECTED;
    int in = 0;
    int out = 0;
    if (ioctl(fd, FIONREAD, &in) != 0 || ioctl(fd, TIOCOUTQ, &out) != 0) {
      return FromErrno(errno);
    }
    // Only growth counts: with 10 bytes already reported and 10 queued nothing is raised, while a
    // queue of 13 raises the event and moves the mark to 13.
    if ((mask & EV_RXCHAR) && static_cast<DWORD>(in) > rxSeen) {
      events |= EV_RXCHAR;
      rxSeen = static_cast<DWORD>(in);
    }
    // poll has no event for a drained output queue, so its length decides. The flag is cleared
    // even when the mask leaves out EV_TXEMPTY.
    if (txPending && out == 0) {
      txPending = false;
      if (mask & EV_TXEMPTY) events |= EV_TXEMPTY;
    }
    serial_icounter_struct c{};
    if ((mask & kCounterEvents) && Counters(c)) {
      events |= CounterEvents(c) & mask;
      // The whole snapshot becomes the baseline, so changes of counters outside the mask are
      // dropped here too.
      eventCounts = c;
    }
    return ERROR_SUCCESS;
  }

  // Tests for inequality, not for growth, so a counter that wraps round still shows as changed.
  DWORD CounterEvents(const serial_icounter_struct& c) const {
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

  // Ends the pending comm wait (lock held).
  void Complete(DWORD events, DWORD error) {
    *waitMask = events;
    // The record is filled before the event is set, so a thread woken by it finds the result.
    waitOv->Internal = error;
    waitOv->InternalHigh = 0;
    // Declared before the guard and so destroyed after it: the event outlives the lock on its own
    // mutex.
    std::shared_ptr<TEventObj> ev = std::move(waitEvent);
    waitMask = nullptr;
    waitOv = nullptr;
    std::lock_guard<std::mutex> g(ev->m);
    ev->pendingDevice.reset();
    ev->Set();
  }

  // Completes the pending wait when an event is there, else says what to watch.
  TWatch TryComplete() {
    std::lock_guard<std::mutex> g(m);
    TWatch w;
    // Another thread may have ended the wait since the caller looked at pendingDevice.
    if (!waitOv) return w;
    DWORD events = 0;
    DWORD error = Check(events);
    if (error != ERROR_SUCCESS || events != 0) {
      Complete(events, error);
      return w;
    }
    // Counted again after Check: bytes that arrived in between select sampling instead of POLLIN,
    // and the next round finds them.
    int in = 0;
    ioctl(fd, FIONREAD, &in);
    // Reported bytes still waiting would wake poll at once: sample instead.
    if ((mask & EV_RXCHAR) && in == 0) w.fdEvents = POLLIN;
    if ((mask & EV_RXCHAR) && in != 0) w.sliceMs = kSampleSliceMs;
    if (hasCounters && (mask & kCounterEvents)) w.sliceMs = kSampleSliceMs;
    // Comes last so that the 5 ms period wins when the 50 ms one applies as well.
    if (txPending) w.sliceMs = kTxSliceMs;
    return w;
  }
};

// The record of a comm wait whose event is closed belongs to a caller that
// has gone: the wait is dropped and never writes into it.
void Abandon(const std::shared_ptr<TEventObj>& ev) {
  std::shared_ptr<TDevice> dev;
  {
    // This lock is released before the device's is taken. Complete locks the device and then the
    // event, so holding both here in the opposite order could deadlock.
    std::lock_guard<std::mutex> g(ev->m);
    dev = ev->pendingDevice.lock();
    ev->pendingDevice.reset();
  }
  if (!dev) return;
  std::lock_guard<std::mutex> g(dev->m);
  // Between the two locks the wait may have ended and a new one begun with another event; that one
  // must be left alone.
  if (dev->waitEvent != ev) return;
  dev->waitMask = nullptr;
  dev->waitOv = nullptr;
  dev->waitEvent.reset();
}

std::mutex gTableMutex;
std::map<HANDLE, std::shared_ptr<TObject>> gTable;
// Only counts up, so a closed handle stays unknown instead of naming a newer object. Starting
// above 0 keeps it apart from the 0 that CreateEventA returns on failure.
HANDLE gNextHandle = 0x100;

HANDLE Register(std::shared_ptr<TObject> obj) {
  std::lock_guard<std::mutex> g(gTableMutex);
  HANDLE h = gNextHandle++;
  gTable.emplace(h, std::move(obj));
  return h;
}

// The shared reference keeps the object alive through a call even if another thread closes the
// handle. A handle of the wrong kind counts as unknown, and the error code is already set when the
// result is null.
template <typename T>
std::shared_ptr<T> Lookup(HANDLE h) {
  std::lock_guard<std::mutex> g(gTableMutex);
  auto it = gTable.find(h);
  std::shared_ptr<T> obj = it == gTable.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
  if (!obj) tLastError = ERROR_INVALID_HANDLE;
  return obj;
}

std::mutex gPortsMutex;
std::string gPortsDir;

// A program at /opt/app/run gives /opt/app/ports; if the link cannot be read, the directory is
// relative to the current one.
std::string DefaultPortsDir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "ports";
  std::string exe(buf, static_cast<size_t>(n));
  return exe.substr(0, exe.rfind('/') + 1) + "ports";
}

// "COMn" (any case, optionally behind "\\.\") to a device path; "" if not a port name.
std::string ResolvePort(const char* name) {
  std::string s(name);
  if (s.rfind("\\\\.\\", 0) == 0) s.erase(0, 4);
  if (s.size() < 4 || s.size() > 6) return "";
  for (int i = 0; i < 3; ++i) {
    if (std::toupper(static_cast<unsigned char>(s[i])) != "COM"[i]) return "";
  }
  std::string digits = s.substr(3);
  // Refuses COM0 and leading zeros such as COM01. At most three digits remain, so stoi cannot
  // overflow.
  if (digits[0] == '0' || !std::all_of(digits.begin(), digits.end(), ::isdigit)) return "";
  int n = std::stoi(digits);
  std::string link = PortsDir() + "/COM" + digits;
  struct stat st;
  // lstat sees the link itself, so a dangling COM3 is still chosen and then fails to open. With no
  // such entry COM3 becomes /dev/ttyS2, because those devices count from 0.
  if (lstat(link.c_str(), &st) == 0) return link;
  return "/dev/ttyS" + std::to_string(n - 1);
}

// Writes speed only on a match; other rates are refused, not rounded.
bool SpeedOf(DWORD baud, speed_t& speed) {
  static const std::pair<DWORD, speed_t> kSpeeds[] = {
      {110, B110},     {300, B300},     {600, B600},       {1200, B1200},
      {2400, B2400},   {4800, B4800},   {9600, B9600},     {19200, B19200},
      {38400, B38400}, {57600, B57600}, {115200, B115200},
  };
  for (const auto& [b, s] : kSpeeds) {
    if (b == baud) {
      speed = s;
      return true;
    }
  }
  return false;
}

// Fills the character format of t from the DCB; false for values out of range.
bool SetFormat(const DCB& dcb, termios& t) {
  static const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  if (dcb.ByteSize < 5 || dcb.ByteSize > 8) return false;
  // The range check above keeps the index valid: ByteSize 7 picks kSizes[2], which is CS7.
  t.c_cflag |= kSizes[dcb.ByteSize - 5];
  // Indexed by the Win32 parity codes 0 to 4: none, odd, even, mark, space. CMSPAR makes the
  // parity bit constant, and PARODD then makes it 1.
  static const tcflag_t kParity[] = {0, PARENB | PARODD, PARENB, PARENB | CMSPAR | PARODD,
                                     PARENB | CMSPAR};
  if (dcb.Parity > SPACEPARITY) return false;
  t.c_cflag |= kParity[dcb.Parity];
  if (dcb.Parity != NOPARITY && (dcb.Flags & DCB_fParity)) t.c_iflag |= INPCK;
  // CSTOPB also serves for one and a half stop bits, accepted only with five data bits; with
  // eight, that request fails.
  if (dcb.StopBits == TWOSTOPBITS || (dcb.StopBits == ONE5STOPBITS && dcb.ByteSize == 5)) {
    t.c_cflag |= CSTOPB;
  } else if (dcb.StopBits != ONESTOPBIT) {
    return false;
  }
  return true;
}

// Only adds mode bits, so t must arrive with them cleared, as SetCommState leaves it.
void SetFlowControl(const DCB& dcb, termios& t) {
  if (dcb.Flags & DCB_fOutxCtsFlow) t.c_cflag |= CRTSCTS;
  if (dcb.Flags & DCB_fOutX) t.c_iflag |= IXON;
  if (dcb.Flags & DCB_fInX) t.c_iflag |= IXOFF;
  t.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
  t.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
}

// DTR and RTS as the DCB says, where the driver has modem lines.
void SetModemLines(int fd, const DCB& dcb) {
  int lines = 0;
  // Leaving quietly lets SetCommState succeed on a pseudo-terminal, which has no such lines.
  if (ioctl(fd, TIOCMGET, &lines) != 0) return;
  DWORD dtr = (dcb.Flags >> DCB_fDtrControlShift) & 3;
  DWORD rts = (dcb.Flags >> DCB_fRtsControlShift) & 3;
  int dtrBit = TIOCM_DTR;
  int rtsBit = TIOCM_RTS;
  ioctl(fd, dtr == DTR_CONTROL_DISABLE ? TIOCMBIC : TIOCMBIS, &dtrBit);
  // RTS toggle (3) rests low; handshake (2) starts high.
  ioctl(fd, rts == RTS_CONTROL_DISABLE || rts == 3 ? TIOCMBIC : TIOCMBIS, &rtsBit);
}

// Completes a transfer: fills the record and its event and the count.
BOOL FinishTransfer(DWORD error, DWORD count, DWORD* done, OVERLAPPED* ov) {
  if (done) *done = count;
  if (ov) {
    ov->Internal = error;
    ov->InternalHigh = count;
    if (auto ev = Lookup<TEventObj>(ov->hEvent)) ev->Set();
  }
  // Fail comes last because the lookup above may have left its own error code.
  return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

// Milliseconds left until deadline, for poll; -1 waits forever.
int Remaining(bool limited, Clock::time_point deadline) {
  if (!limited) return -1;
  // The cast drops fractions: with 0.4 ms left the result is 0, and callers take the time as up.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<int64_t>(0, left.count()));
}

// Waits up to ms for the device to be ready for a transfer.
DWORD WaitReady(TDevice& dev, short events, int ms) {
  pollfd p{dev.fd, events, 0};
  // An interrupted poll leaves revents at 0 and returns success; the caller's loop tries its
  // transfer again and works out the remaining time anew.
  if (poll(&p, 1, ms) < 0 && errno != EINTR) return FromErrno(errno);
  if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return ERROR_DEVICE_NOT_CONNECTED;
  return ERROR_SUCCESS;
}

// Collects until count bytes are there, the total time is up or the device fails. got must be 0 on
// entry, since it is also the offset into buf.
DWORD ReadSome(TDevice& dev, char* buf, DWORD count, DWORD& got) {
  COMMTIMEOUTS to;
  {
    // Copied under the lock, so a long wait does not hold it and a change by SetCommTimeouts
    // applies from the next transfer.
    std::lock_guard<std::mutex> g(dev.m);
    to = dev.timeouts;
  }
  // The Win32 setting for taking just what is there: one read, no wait. Without this test its
  // total of 0 would mean waiting without limit.
  bool atOnce = to.ReadIntervalTimeout == MAXDWORD && to.ReadTotalTimeoutMultiplier == 0 &&
                to.ReadTotalTimeoutConstant == 0;
  // A multiplier of 10, a constant of 100 and 8 bytes give 180 ms. The product is 64 bits wide
  // because two DWORDs can exceed 32.
  uint64_t total = uint64_t{to.ReadTotalTimeoutMultiplier} * count + to.ReadTotalTimeoutConstant;
  bool limited = total != 0;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(total);
  for (;;) {
    ssize_t n = read(dev.fd, buf + got, count - got);
    if (n > 0) got += static_cast<DWORD>(n);
    if (n < 0 && errno != EAGAIN && errno != EINTR) return FromErrno(errno);
    if (got == count || atOnce) return ERROR_SUCCESS;
    int ms = Remaining(limited, deadline);
    if (ms == 0) return ERROR_SUCCESS;
    DWORD error = WaitReady(dev, POLLIN, ms);
    // Bytes already read are handed over as a success; a device that stays gone is reported by a
    // later call.
    if (error != ERROR_SUCCESS) return got ? ERROR_SUCCESS : error;
  }
}

// Unlike ReadSome, this returns an error even after some bytes went out; put then tells how many
// the driver took. They may still sit in its output queue.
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
    if (error != ERROR_SUCCESS) return error;
  }
  return ERROR_SUCCESS;
}

}  // namespace

DWORD GetLastError() {
  return tLastError;
}
void SetLastError(DWORD code) {
  tLastError = code;
}

void SetPortsDir(const std::string& dir) {
  std::lock_guard<std::mutex> g(gPortsMutex);
  gPortsDir = dir;
}

std::string PortsDir() {
  std::lock_guard<std::mutex> g(gPortsMutex);
  // Worked out on first use, so a directory set earlier is kept.
  if (gPortsDir.empty()) gPortsDir = DefaultPortsDir();
  return gPortsDir;
}

HANDLE CreateFileA(const char* name, DWORD access, DWORD /*shareMode*/, void* /*security*/,
                   DWORD disposition, DWORD /*flags*/, HANDLE /*templateFile*/) {
  if (!name || disposition != OPEN_EXISTING ||
      (access & (GENERIC_READ | GENERIC_WRITE)) != (GENERIC_READ | GENERIC_WRITE)) {
    Fail(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string path = ResolvePort(name);
  if (path.empty()) {
    Fail(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto dev = std::make_shared<TDevice>();
  // O_NONBLOCK keeps open from waiting for a carrier and leaves the waiting to poll, with its own
  // limits. O_NOCTTY keeps the port from becoming the controlling terminal.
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
  // The present counts become both baselines, so errors from before the open are not reported as
  // new.
  dev->hasCounters = ioctl(dev->fd, TIOCGICOUNT, &dev->eventCounts) == 0;
  dev->errorCounts = dev->eventCounts;
  return Register(dev);
}

BOOL CloseHandle(HANDLE h) {
  std::shared_ptr<TObject> obj;
  {
    // Covers the table step alone; the device and event locks are taken after it is released.
    std::lock_guard<std::mutex> g(gTableMutex);
    auto it = gTable.find(h);
    if (it == gTable.end()) return Fail(ERROR_INVALID_HANDLE);
    obj = std::move(it->second);
    gTable.erase(it);
  }
  // Another thread's call may still hold the object, so its descriptor can stay open for a while.
  // Setting closed makes later checks fail, and a pending wait ends as aborted.
  if (auto dev = std::dynamic_pointer_cast<TDevice>(obj)) {
    std::lock_guard<std::mutex> g(dev->m);
    dev->closed = true;
    dev->Release();
    if (dev->waitOv) dev->Complete(0, ERROR_OPERATION_ABORTED);
    dev->Kick();
  } else if (auto ev = std::dynamic_pointer_cast<TEventObj>(obj)) {
    Abandon(ev);
  }
  return TRUE;
}

BOOL SetCommState(HANDLE h, const DCB* dcb) {
  auto dev = Lookup<TDevice>(h);
  if (!dev) return FALSE;
  if (!dcb) return Fail(ERROR_INVALID_PARAMETER);
  termios t;
  if (tcgetattr(dev->fd, &t) != 0) return FailErrno();
  cfmakeraw(&t);
  // Cleared first because the helpers below only add bits.
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  // CLOCAL ignores the carrier line, so a cable without it still works; CREAD turns the receiver
  // on.
  t.c_cflag |= CLOCAL | CREAD;
  t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
  // With both at 0 a read returns what is queued without waiting for a minimum.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  speed_t speed;
  // Runs before tcsetattr, so a rejected DCB leaves the port as it was.
  if (!SpeedOf(dcb->BaudRate, speed) || !SetFormat(*dcb, t)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  SetFlowControl(*dcb, t);
  if (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0 ||
      tcsetattr(dev->fd, TCSANOW, &t) != 0) {
    return FailErrno();
  }
  SetModemLines(dev->fd, *dcb);
  return TRUE;
}

BOOL GetCommTimeouts(HANDLE h, COMMTIMEOUTS* timeouts) {
  auto dev = Lookup<TDevice>(h);
  if (!dev) return FALSE;
  if (!timeouts) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> g(dev->m);
  *timeouts = dev->timeouts;
  return TRUE;
}

BOOL SetCommTimeouts(HANDLE h, const COMMTIMEOUTS* timeouts) {
  auto dev = Lookup<TDevice>(h);
  if (!dev) return FALSE;
  if (!timeouts) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> g(dev->m);
  dev->timeouts = *timeouts;
  return TRUE;
}

BOOL SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue) {
  auto dev = Lookup<TDevice>(h);
  if (!dev) return FALSE;
  std::lock_guard<std::mutex> g(dev->m);
  // The sizes are only stored; the descriptor is not touched.
  dev->inQueue = inQueue;
  dev->outQueue = outQueue;
  return TRUE;
}

BOOL SetCommMask(HANDLE h, DWORD mask) {
  auto dev = Lookup<TDevice>(h);
  if (!dev) return FALSE;
  std::lock_guard<std::mutex> g(dev->m);
  dev->mask = mask;
  // As on Win32, a new mask ends the pending wait successfully with an event mask of 0.
  if (dev->waitOv) dev->Complete(0, ERROR_SUCCESS);
  return TRUE;
}

BOOL GetCommMask(HANDLE h, DWORD* mask) {
  auto dev = Lookup<TDevice>(h);
  if (!dev) return FALSE;
  if (!mask) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> g(dev->m);
  *mask = dev->mask;
  return TRUE;
}

// Answers at once if an event is present; otherwise it keeps the caller's pointers and returns
// FALSE with ERROR_IO_PENDING, which is not a failure.
BOOL WaitCommEvent(HANDLE h, DWORD* eventMask, OVERLAPPED* ov) {
  auto dev = Lookup<TDevice>(h);
  if (!dev) return FALSE;
  if (!eventMask || !ov) return Fail(ERROR_INVALID_PARAMETER);
  auto ev = Lookup<TEventObj>(ov->hEvent);
  if (!ev) return FALSE;
  // Must come before the check: an immediate completion sets the event, and a later reset would
  // wipe that out.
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
  dev->waitMask = eventMask;
  dev->waitOv = ov;
  dev->waitEvent = ev;
  ov->Internal = kPending;
  std::lock_guard<std::mutex> ge(ev->m);
  // Through this link a thread that waits on the event finds the device to check.
  ev->pendingDevice = dev;
  return Fail(ERROR_IO_PENDING);
}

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
  // Moving the baseline reports an error once; three frame errors since the last call give one
  // CE_FRAME. Without counters the flags stay 0.
  if (dev->Counters(c)) {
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
  // The queue is empty now. A mark left at 10 would hide the next 4 bytes, since 4 is not above
  // 10.
  if (flags & PURGE_RXCLEAR) dev->rxSeen = 0;
  return TRUE;
}

BOOL EscapeCommFunction(HANDLE h, DWORD func) {
  struct TEscape {
    DWORD func;
    unsigned long request;
    int lines;  // unused by the break requests
  };
  static const TEscape kEscapes[] = {{SETDTR, TIOCMBIS, TIOCM_DTR}, {CLRDTR, TIOCMBIC, TIOCM_DTR},
                                     {SETRTS, TIOCMBIS, TIOCM_RTS}, {CLRRTS, TIOCMBIC, TIOCM_RTS},
                                     {SETBREAK, TIOCSBRK, 0},       {CLRBREAK, TIOCCBRK, 0}};
  auto dev = Lookup<TDevice>(h);
  if (!dev) return FALSE;
  for (const TEscape& e : kEscapes) {
    if (e.func != func) continue;
    int lines = e.lines;
    // TIOCMBIS and TIOCMBIC change just the lines named, so CLRRTS leaves DTR alone.
    return ioctl(dev->fd, e.request, &lines) == 0 ? TRUE : FailErrno();
  }
  return Fail(ERROR_INVALID_PARAMETER);
}

BOOL ReadFile(HANDLE h, void* buffer, DWORD count, DWORD* done, OVERLAPPED* ov) {
  auto dev = Lookup<TDevice>(h);
  if (!dev) return FALSE;
  if (!buffer && count != 0) return Fail(ERROR_INVALID_PARAMETER);
  DWORD got = 0;
  DWORD error = count ? ReadSome(*dev, static_cast<char*>(buffer), count, got) : ERROR_SUCCESS;
  {
    std::lock_guard<std::mutex> g(dev->m);
    // Reported bytes leave the queue first: with 10 reported and 6 read, 4 stay marked, and only
    // bytes beyond those raise EV_RXCHAR again.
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
  if (put != 0) {
    std::lock_guard<std::mutex> g(dev->m);
    dev->txPending = true;
    // A waiter may be asleep with no sampling period; the kick sends it through TryComplete again,
    // which now picks 5 ms.
    dev->Kick();
  }
  return FinishTransfer(error, put, done, ov);
}

BOOL GetOverlappedResult(HANDLE h, OVERLAPPED* ov, DWORD* done, BOOL wait) {
  auto dev = Lookup<TDevice>(h);
  if (!dev) return FALSE;
  if (!ov) return Fail(ERROR_INVALID_PARAMETER);
  // Waits before taking the device lock, which the wait itself needs to complete the record.
  if (wait && WaitForSingleObject(ov->hEvent, INFINITE) == WAIT_FAILED) return FALSE;
  std::lock_guard<std::mutex> g(dev->m);
  // The device is not checked here, so polling this call without waiting on the event does not
  // complete a comm wait.
  if (ov->Internal == kPending) return Fail(ERROR_IO_INCOMPLETE);
  if (done) *done = static_cast<DWORD>(ov->InternalHigh);
  return ov->Internal == ERROR_SUCCESS ? TRUE : Fail(static_cast<DWORD>(ov->Internal));
}

HANDLE CreateEventA(void* /*security*/, BOOL manualReset, BOOL initialState, const char* name) {
  if (name) {
    Fail(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto ev = std::make_shared<TEventObj>();
  ev->manualReset = manualReset != FALSE;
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

namespace {

// Adds what the pending comm waits behind the events need watched; returns the
// poll time-out, shortened where a wait has to sample its device.
int WatchDevices(const std::vector<std::shared_ptr<TEventObj>>& events, std::vector<pollfd>& fds,
                 std::vector<std::shared_ptr<TDevice>>& devices, int timeout) {
  for (const auto& ev : events) {
    std::shared_ptr<TDevice> dev;
    {
      // Released before TryComplete, because Complete locks the same mutex and a std::mutex cannot
      // be locked twice by one thread.
      std::lock_guard<std::mutex> g(ev->m);
      dev = ev->pendingDevice.lock();
    }
    if (!dev) continue;
    TWatch w = dev->TryComplete();
    fds.push_back({dev->kick, POLLIN, 0});
    fds.push_back({dev->fd, w.fdEvents, 0});
    devices.push_back(dev);
    // Takes the shortest limit: from -1 a slice of 50 gives 50, a slice of 5 then gives 5, and 3
    // ms left to the deadline stays 3.
    if (w.sliceMs >= 0 && (timeout < 0 || w.sliceMs < timeout)) timeout = w.sliceMs;
  }
  return timeout;
}

}  // namespace

// Waits for any one event; waitAll is refused. Every round rebuilds the watch list, because a kick
// or a completed wait can change what has to be watched.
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
    int timeout = WatchDevices(events, fds, devices, Remaining(limited, deadline));
    // After a signal the revents are still 0, so the round falls through to the time check and
    // starts again.
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
      FailErrno();
      return WAIT_FAILED;
    }
    for (DWORD i = 0; i < count; ++i) {
      // The lowest index wins and only its signal is taken; other events stay set for a later
      // call.
      if ((fds[i].revents & POLLIN) && events[i]->Take()) return WAIT_OBJECT_0 + i;
    }
    for (const auto& dev : devices) {
      // Without draining, the kick would make every following poll return at once.
      uint64_t v;
      (void)!read(dev->kick, &v, sizeof v);
    }
    // Comes after the look at the events, so a time of 0 still tests them once.
    if (limited && Remaining(true, deadline) == 0) return WAIT_TIMEOUT;
  }
}

DWORD WaitForSingleObject(HANDLE h, DWORD ms) {
  return WaitForMultipleObjects(1, &h, FALSE, ms);
}
