/*
 * Reads the monotonic clock in milliseconds; the 32-bit result wraps after about 49.7 days.
 */
#include <time.h>

#include "win32_on_linux/winapi.h"

DWORD timeGetTime() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms =
      static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<DWORD>(ms);
}
