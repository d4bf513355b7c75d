/*
 * Converts between calendar parts and OLE dates by way of a count of days from 1970-01-01.
 * EncodeOleDate and DecodeOleDate mirror each other, also before the epoch, where the day is
 * negative but the fraction still adds time. NowOle encodes the local clock the same way.
 */
#include "common/ole_date.h"

#include <cmath>
#include <ctime>

#include "platform/local_time.h"

namespace {

// Days between 1970-01-01 and the civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so that a leap day comes last; January and February belong to
  // the year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Gives the days before the month: April, one month after March, gets (153 + 2) / 5 = 31.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, TDateTimeParts& p) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing: the last day of an era, 146096, gives 145999 / 365 =
  // 399, where a plain division would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  p.Year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
  p.Month = static_cast<int>(m);
  p.Day = static_cast<int>(d);
}

constexpr int64_t kOleEpochFromUnix = -25569;  // 1899-12-30 in days from 1970-01-01
constexpr int64_t kMsPerDay = 86400000;

}  // namespace

double EncodeOleDate(const TDateTimeParts& p) {
  const int64_t days =
      DaysFromCivil(p.Year, static_cast<unsigned>(p.Month), static_cast<unsigned>(p.Day)) -
      kOleEpochFromUnix;
  // For 06:00 on 1899-12-29, days is -1 and frac 0.25, which makes -1.25, not -0.75.
  const double frac = ((p.Hour * 60.0 + p.Minute) * 60.0 + p.Second + p.MSec / 1000.0) / 86400.0;
  // Before the epoch the fraction still counts forward from midnight.
  return days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
}

TDateTimeParts DecodeOleDate(double value) {
  if (!std::isfinite(value)) value = 0.0;
  if (value < kMinOleDate) value = kMinOleDate;
  if (value > kMaxOleDate) value = kMaxOleDate;
  // Truncation toward zero and the absolute fraction undo this: -1.25 gives day -1 and 06:00.
  // Rounding down would give day -2.
  int64_t days = static_cast<int64_t>(std::trunc(value));
  int64_t ms = static_cast<int64_t>(std::llround(std::fabs(value - days) * kMsPerDay));
  if (ms >= kMsPerDay) {  // rounding reached the next midnight
    ms -= kMsPerDay;
    ++days;
  }
  TDateTimeParts p;
  CivilFromDays(days + kOleEpochFromUnix, p);
  p.Hour = static_cast<int>(ms / 3600000);
  p.Minute = static_cast<int>(ms / 60000 % 60);
  p.Second = static_cast<int>(ms / 1000 % 60);
  p.MSec = static_cast<int>(ms % 1000);
  return p;
}

double NowOle() {
  const TLocalNow now = LocalNow();
  const std::tm& local = now.Tm;
  TDateTimeParts p;
  p.Year = local.tm_year + 1900;
  p.Month = local.tm_mon + 1;
  p.Day = local.tm_mday;
  p.Hour = local.tm_hour;
  p.Minute = local.tm_min;
  p.Second = local.tm_sec;
  p.MSec = now.MSec;
  return EncodeOleDate(p);
}
