/*
 * Derives millisecond ticks from a clock that date changes cannot shift.
 */
#include "platform/mm_timer.h"

#include <time.h>

uint32_t timeGetTime() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms =
      static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  // Keeps the low 32 bits: 4294967297 becomes 1.
  return static_cast<uint32_t>(ms);
}
