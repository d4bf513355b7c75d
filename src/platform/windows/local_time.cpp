/*
 * Gives the local zone's offset and name for a moment in Unix time, and the current local time
 * with milliseconds.
 */
#include "platform/local_time.h"

#include <windows.h>

#include <string>

#include "platform/windows/wide.h"

namespace {

struct TZoneNames {
  std::string Standard;
  std::string Daylight;
};

const TZoneNames& ZoneNames() {
  // Static, because LocalZoneAt hands out pointers into these strings, which must outlive its
  // call.
  static const TZoneNames names = [] {
    TIME_ZONE_INFORMATION tz{};
    GetTimeZoneInformation(&tz);
    return TZoneNames{Utf8(tz.StandardName), Utf8(tz.DaylightName)};
  }();
  return names;
}

}  // namespace

bool LocalZoneAt(int64_t unixSeconds, TLocalZone& zone) {
  const __time64_t at = unixSeconds;
  std::tm t{};
  if (_localtime64_s(&t, &at) != 0) return false;
  // The local fields read as if they were UTC differ from the true moment by the offset: one hour
  // east of UTC, 0 shows as 01:00, which reads back as 3600.
  const __time64_t asUtc = _mkgmtime64(&t);
  if (asUtc == -1) return false;
  const TZoneNames& names = ZoneNames();
  zone = TLocalZone{t.tm_isdst, static_cast<long>(asUtc - at),
                    (t.tm_isdst > 0 ? names.Daylight : names.Standard).c_str()};
  return true;
}

TLocalNow LocalNow() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  TLocalNow now{};
  now.Tm.tm_year = st.wYear - 1900;
  // SYSTEMTIME counts months from 1, tm from 0.
  now.Tm.tm_mon = st.wMonth - 1;
  now.Tm.tm_mday = st.wDay;
  now.Tm.tm_hour = st.wHour;
  now.Tm.tm_min = st.wMinute;
  now.Tm.tm_sec = st.wSecond;
  now.Tm.tm_wday = st.wDayOfWeek;
  now.MSec = st.wMilliseconds;
  return now;
}
