// Number, date and time texts in the user's locale. The locale is a value,
// read once at start-up, so that callers and tests can pin it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "platform/user_locale.h"

// The user's settings, set by the program at start-up.
extern TFormatSettings FormatSettings;

// Shortest text with at most 15 significant digits; scientific form only
// below 0.00001 in magnitude or with more than 15 integer digits.
std::string FloatToStrGeneral(double v, const TFormatSettings& fs);
// Two decimals, at most six significant digits, halves of the value's
// 15-digit decimal form away from zero (2.675 gives 2.68 although its binary
// value lies below the half); scientific form once the integer part needs
// more than six digits.
std::string FloatToStrFixed2(double v, const TFormatSettings& fs);
void AppendFloatToStrFixed2(std::string& out, double v, const TFormatSettings& fs);

// The formats see the whole broken-down time of the date as the OLE value
// gives it: weekday, day of the year, and the local zone at that wall-clock
// time (a repeated hour counts as summer time, a skipped one as the time
// before the change). A text grows as long as its format asks.
std::string DateText(double oleDate, const TFormatSettings& fs);
std::string TimeText(double oleDate, const TFormatSettings& fs);
// Date, then a blank and the time unless the time of day is 00:00:00.
std::string DateTimeText(double oleDate, const TFormatSettings& fs);
// A count of readings for status and journal lines: "1 reading",
// "86,400 readings".
std::string ReadingsText(int64_t n);

// The local date and time as RFC 3339 writes them, to the millisecond, with
// the offset from UTC that the local zone has at that wall-clock time (as
// the texts above see it): 2026-12-15T21:03:04.250+01:00.
std::string Rfc3339Text(double oleDate);
// The same with the offset given, in seconds east of UTC.
std::string Rfc3339Text(double oleDate, long offset);

// A local time and the offset from UTC it was given.
struct TLocalStamp {
  double Time = 0.0;  // OLE date, local time
  long Offset = 0;    // seconds east of UTC
};
// Whether a local time is one of the hour repeated when summer time ends,
// which has two offsets.
bool HasTwoOffsets(double oleDate);
// The stamp of a local time read after another, in log order: of its
// offsets the first that keeps it no earlier than the one before in UTC.
// So in the repeated hour a time earlier than the one before is of the
// second pass, and so is any later one after a time of the second pass.
// Without one before, or when none keeps the order, it is the offset the
// texts above give: the first pass, and in the gap when summer time begins
// the offset before the change.
TLocalStamp StampAfter(double oleDate, const std::optional<TLocalStamp>& before);

// Date-time texts of many values in a row, as the selection export writes
// them, each the same as DateTimeText gives. The date text is made once per
// day when the short date format reads nothing but the date, the time text
// once per minute when only its seconds digits change, and the zone is
// looked up once per hour.
class TDateTimeTexts {
 public:
  explicit TDateTimeTexts(const TFormatSettings& fs);
  void AppendTo(std::string& out, double oleDate);

  using TZone = TLocalZone;

 private:
  TZone Zone(int64_t wallClock);
  void AppendTime(std::string& out, const std::tm& t, int64_t minute, const TZone& zone);

  std::string dateFormat_;
  std::string timeFormat_;
  bool sameAllDay_;
  int64_t textDay_ = INT64_MIN;
  std::string dateText_;
  int64_t zoneHour_ = INT64_MIN;
  bool hourHasOneZone_ = false;
  TZone zone_;
  int64_t minute_ = INT64_MIN;
  TZone minuteZone_;
  std::string minuteText_;           // the time text at second 0 of minute_
  std::optional<size_t> secondsAt_;  // its seconds digits; npos: none
};
