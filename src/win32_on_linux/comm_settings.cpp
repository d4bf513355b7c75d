// Line settings, time-outs, queue sizes, the event mask and the modem lines.
#include <sys/ioctl.h>
#include <termios.h>

#include <utility>

#include "win32_on_linux/comm_device.h"

namespace {

using namespace winserial;

// Takes only the listed rates, matched exactly; 14400 is refused and speed left unset.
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
  // Keeps the index in range: 7 data bits pick kSizes[2], CS7.
  if (dcb.ByteSize < 5 || dcb.ByteSize > 8) return false;
  t.c_cflag |= kSizes[dcb.ByteSize - 5];
  // Indexed by the DCB's parity code, 0 to 4: none, odd, even, mark, space. With CMSPAR the parity
  // bit is fixed, at 1 with PARODD and at 0 without.
  static const tcflag_t kParity[] = {0, PARENB | PARODD, PARENB, PARENB | CMSPAR | PARODD,
                                     PARENB | CMSPAR};
  if (dcb.Parity > SPACEPARITY) return false;
  t.c_cflag |= kParity[dcb.Parity];
  if (dcb.Parity != NOPARITY && dcb.fParity) t.c_iflag |= INPCK;
  // termios has one flag for more than one stop bit, so 1.5 is taken only with 5 data bits; with
  // other sizes it is refused.
  if (dcb.StopBits == TWOSTOPBITS || (dcb.StopBits == ONE5STOPBITS && dcb.ByteSize == 5)) {
    t.c_cflag |= CSTOPB;
  } else if (dcb.StopBits != ONESTOPBIT) {
    return false;
  }
  return true;
}

// Only sets flags, so SetCommState has to clear them first. fOutX lets the peer pause our output,
// fInX lets the driver pause the peer.
void SetFlowControl(const DCB& dcb, termios& t) {
  if (dcb.fOutxCtsFlow) t.c_cflag |= CRTSCTS;
  if (dcb.fOutX) t.c_iflag |= IXON;
  if (dcb.fInX) t.c_iflag |= IXOFF;
  t.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
  t.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
}

// DTR and RTS as the DCB says, where the driver has modem lines.
void SetModemLines(int fd, const DCB& dcb) {
  int lines = 0;
  // A probe only: the value is not used, and a driver without the lines is no failure.
  if (ioctl(fd, TIOCMGET, &lines) != 0) return;
  DWORD dtr = dcb.fDtrControl;
  DWORD rts = dcb.fRtsControl;
  int dtrBit = TIOCM_DTR;
  int rtsBit = TIOCM_RTS;
  ioctl(fd, dtr == DTR_CONTROL_DISABLE ? TIOCMBIC : TIOCMBIS, &dtrBit);
  // RTS toggle (3) rests low; handshake (2) starts high.
  ioctl(fd, rts == RTS_CONTROL_DISABLE || rts == 3 ? TIOCMBIC : TIOCMBIS, &rtsBit);
}

}  // namespace

BOOL SetCommState(HANDLE h, const DCB* dcb) {
  auto dev = Lookup<TDevice>(h);
  if (!dev) return FALSE;
  if (!dcb) return Fail(ERROR_INVALID_PARAMETER);
  termios t;
  if (tcgetattr(dev->fd, &t) != 0) return FailErrno();
  cfmakeraw(&t);
  // The helpers below only OR bits in, so whatever the port had before must go first.
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
  // A read returns at once with what is there, even nothing; ReadSome does the waiting.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  speed_t speed;
  // Checked before tcsetattr, so a refused DCB leaves the port as it was.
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
  // ReadSome and WriteSome copy these at their start, so a transfer under way keeps the old ones.
  dev->timeouts = *timeouts;
  return TRUE;
}

BOOL SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue) {
  auto dev = Lookup<TDevice>(h);
  if (!dev) return FALSE;
  std::lock_guard<std::mutex> g(dev->m);
  // The sizes are only stored; the driver's buffers keep theirs.
  dev->inQueue = inQueue;
  dev->outQueue = outQueue;
  return TRUE;
}

BOOL SetCommMask(HANDLE h, DWORD mask) {
  auto dev = Lookup<TDevice>(h);
  if (!dev) return FALSE;
  std::lock_guard<std::mutex> g(dev->m);
  dev->mask = mask;
  // A new mask ends the pending wait as a success with no events, so its waiter wakes and can wait
  // again.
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
    // The ioctl takes a pointer to a writable int, and the table is const.
    int lines = e.lines;
    return ioctl(dev->fd, e.request, &lines) == 0 ? TRUE : FailErrno();
  }
  return Fail(ERROR_INVALID_PARAMETER);
}
