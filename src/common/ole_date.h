// The OLE Automation date: whole days since 1899-12-30 00:00 plus the
// elapsed fraction of the day, local time.
#pragma once

#include <cstdint>

struct TDateTimeParts {
  int Year = 1899;
  int Month = 12;
  int Day = 30;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int MSec = 0;
};

// The dates a text can show: 0100-01-01 to 9999-12-31 23:59:59.999.
constexpr double kMinOleDate = -657434.0;
constexpr double kMaxOleDate = 2958465.99999999;

double EncodeOleDate(const TDateTimeParts& p);
// A value that is not a finite number counts as 0; one outside the dates
// above is clamped to the nearer end.
TDateTimeParts DecodeOleDate(double value);
// The current local date and time.
double NowOle();
