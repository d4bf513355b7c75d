/*
 * Reads the system clock and converts times to local time with localtime_r.
 */
#include "platform/local_time.h"

#include <time.h>

bool LocalZoneAt(int64_t unixSeconds, TLocalZone& zone) {
  const auto at = static_cast<time_t>(unixSeconds);
  std::tm t{};
  if (!localtime_r(&at, &t)) return false;
  zone = TLocalZone{t.tm_isdst, t.tm_gmtoff, t.tm_zone};
  return true;
}

TLocalNow LocalNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  TLocalNow now{};
  localtime_r(&ts.tv_sec, &now.Tm);
  // Cuts rather than rounds: 999,999,999 ns gives 999, so MSec stays below 1000.
  now.MSec = static_cast<int>(ts.tv_nsec / 1000000);
  return now;
}
