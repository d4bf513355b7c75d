// The local clock and its zone.
#pragma once

#include <cstdint>
#include <ctime>

// The zone of local time at one moment.
struct TLocalZone {
  int IsDst = 0;
  long Offset = 0;             // seconds east of UTC
  const char* Name = nullptr;  // kept by the system for the program's life
  bool operator==(const TLocalZone& o) const;
};

// The zone of local time at a moment given in seconds since 1970-01-01 UTC;
// false when the system cannot tell.
bool LocalZoneAt(int64_t unixSeconds, TLocalZone& zone);

// The current local date and time, to the millisecond.
struct TLocalNow {
  std::tm Tm;
  int MSec;
};
TLocalNow LocalNow();
