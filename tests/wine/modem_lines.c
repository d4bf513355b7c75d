// Modem lines for pseudo-terminals, preloaded into Wine: Wine reads the lines
// on every serial event wait, and a pseudo-terminal has none, so each wait
// would fail at once. DTR and RTS keep what was set per descriptor; CTS, DSR
// and CD are always present, so no wait sees a line change. A hung-up
// terminal has no lines, as a pulled adapter has none: Wine ends the waits
// on it. Every other request goes to the real ioctl.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

enum { kMaxFd = 4096 };
static const int kRaised = TIOCM_DTR | TIOCM_RTS;
static const int kPresent = TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;

// By descriptor; rdev tells a reused descriptor from the one that set the bits
// (0: never set; no terminal has device number 0).
static struct {
  dev_t rdev;
  int bits;
} gLines[kMaxFd];
static pthread_mutex_t gMutex = PTHREAD_MUTEX_INITIALIZER;

// Unix98 slaves (majors 136-143) and /dev/ptmx masters.
static int IsPty(const struct stat* st) {
  unsigned maj = major(st->st_rdev);
  return S_ISCHR(st->st_mode) &&
         ((maj >= 136 && maj <= 143) || (maj == 5 && minor(st->st_rdev) == 2));
}

static int HungUp(int fd) {
  struct pollfd p = {fd, 0, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
}

// A descriptor beyond the table reports both lines raised and keeps no change.
static void ModemLines(int fd, dev_t rdev, unsigned long request, int* arg) {
  if (fd >= kMaxFd) {
    if (request == TIOCMGET) *arg = kRaised | kPresent;
    return;
  }
  pthread_mutex_lock(&gMutex);
  // As a fresh open leaves them: raised.
  if (gLines[fd].rdev != rdev) {
    gLines[fd].rdev = rdev;
    gLines[fd].bits = kRaised;
  }
  int* bits = &gLines[fd].bits;
  int kept = *arg & kRaised;
  if (request == TIOCMGET) *arg = *bits | kPresent;
  if (request == TIOCMSET) *bits = kept;
  if (request == TIOCMBIS) *bits |= kept;
  if (request == TIOCMBIC) *bits &= ~kept;
  pthread_mutex_unlock(&gMutex);
}

typedef int (*IoctlFn)(int, unsigned long, ...);

static IoctlFn RealIoctl(void) {
  static IoctlFn real;
  // POSIX's way to a function pointer from dlsym, which ISO C does not allow.
  if (!real) *(void**)&real = dlsym(RTLD_NEXT, "ioctl");
  return real;
}

int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  if (request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC) {
    struct stat st;
    if (fd >= 0 && arg && fstat(fd, &st) == 0 && IsPty(&st) && !HungUp(fd)) {
      ModemLines(fd, st.st_rdev, request, arg);
      return 0;
    }
  }
  return RealIoctl()(fd, request, arg);
}
