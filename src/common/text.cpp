#include "common/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string_view>

#include "common/ole_date.h"

TFormatSettings FormatSettings;

namespace {

// The decimal digits of a finite, non-zero magnitude: value = 0.d0d1... x 10^(Exp+1).
struct TDigits {
  std::string Digits;
  int Exp = 0;
};

TDigits DigitsOf(double magnitude, int significant) {
  char buf[64];
  const char* end = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific,
                                  significant - 1)
                        .ptr;
  TDigits d;
  const char* p = buf;
  for (; p != end && *p != 'e'; ++p)
    if (*p != '.') d.Digits += *p;
  std::from_chars(p + 1 + (p[1] == '+'), end, d.Exp);
  return d;
}

// Keeps the first count digits, rounding the rest half away from zero.
// A carry past the first digit raises the exponent.
TDigits RoundAway(const TDigits& d, int count) {
  TDigits r{d.Digits.substr(0, static_cast<size_t>(std::max(count, 0))), d.Exp};
  const size_t next = static_cast<size_t>(std::max(count, 0));
  const bool up = count >= 0 && next < d.Digits.size() && d.Digits[next] >= '5';
  if (!up) return r;
  int i = static_cast<int>(r.Digits.size()) - 1;
  for (; i >= 0 && r.Digits[static_cast<size_t>(i)] == '9'; --i)
    r.Digits[static_cast<size_t>(i)] = '0';
  if (i >= 0) {
    ++r.Digits[static_cast<size_t>(i)];
  } else {  // all nines, or nothing kept: one unit of the next place
    r.Digits.assign(r.Digits.empty() ? 1 : r.Digits.size(), '0');
    r.Digits[0] = '1';
    ++r.Exp;
  }
  return r;
}

std::string StripZeros(std::string s) {
  while (!s.empty() && s.back() == '0') s.pop_back();
  return s;
}

// d0[sep d1...]E exp, with the digits given and no trailing zeros.
std::string Scientific(const TDigits& d, char sep) {
  const std::string digits = StripZeros(d.Digits);
  std::string s(1, digits.empty() ? '0' : digits[0]);
  if (digits.size() > 1) s.append(1, sep).append(digits, 1);
  return s.append("E").append(std::to_string(d.Exp));
}

std::string NonFinite(double v) {
  if (std::isnan(v)) return "NAN";
  return v < 0 ? "-INF" : "INF";
}

}  // namespace

std::string FloatToStrGeneral(double v, const TFormatSettings& fs) {
  if (!std::isfinite(v)) return NonFinite(v);
  if (v == 0) return "0";
  const std::string sign = v < 0 ? "-" : "";
  TDigits d = DigitsOf(std::fabs(v), 15);
  if (d.Exp < -5 || d.Exp >= 15) return sign + Scientific(d, fs.DecimalSeparator);
  std::string digits = StripZeros(d.Digits);
  std::string s = sign;
  if (d.Exp < 0) {
    s.append(1, '0').append(1, fs.DecimalSeparator).append(static_cast<size_t>(-d.Exp - 1), '0');
    return s.append(digits);
  }
  const size_t intLen = static_cast<size_t>(d.Exp) + 1;
  if (digits.size() <= intLen) return s.append(digits).append(intLen - digits.size(), '0');
  return s.append(digits, 0, intLen).append(1, fs.DecimalSeparator).append(digits, intLen);
}

namespace {

// The value in hundredths after the rounding of the fixed-2 text, when the
// binary value alone decides it: far from a half, its 15-digit form rounds
// the same way. Nothing near a half or from six integer digits on.
std::optional<int64_t> QuickHundredths(double magnitude) {
  if (!(magnitude < 1e6)) return std::nullopt;
  const int decimals = magnitude < 1e4 ? 2 : magnitude < 1e5 ? 1 : 0;
  const double scaled = magnitude * (decimals == 2 ? 100 : decimals == 1 ? 10 : 1);
  const auto whole = static_cast<int64_t>(scaled);
  const double frac = scaled - static_cast<double>(whole);
  if (std::fabs(frac - 0.5) < 1e-7) return std::nullopt;
  int64_t hundredths = whole + (frac > 0.5);
  for (int i = decimals; i < 2; ++i) hundredths *= 10;
  if (hundredths >= 100000000) return std::nullopt;
  return hundredths;
}

// The same from the 15-digit form, rounded half away from zero.
std::optional<int64_t> DecimalHundredths(const TDigits& d) {
  if (RoundAway(d, 6).Exp >= 6) return std::nullopt;
  // Digits down to the hundredths, at most six of them.
  const int count = std::min(6, d.Exp + 3);
  if (count < 0) return 0;
  const TDigits r = RoundAway(d, count);
  int64_t hundredths = 0;
  for (char c : r.Digits) hundredths = hundredths * 10 + (c - '0');
  for (int i = r.Exp + 3 - static_cast<int>(r.Digits.size()); i > 0; --i) hundredths *= 10;
  return hundredths;
}

}  // namespace

void AppendFloatToStrFixed2(std::string& out, double v, const TFormatSettings& fs) {
  if (!std::isfinite(v)) {
    out += NonFinite(v);
    return;
  }
  const double magnitude = std::fabs(v);
  std::optional<int64_t> hundredths = QuickHundredths(magnitude);
  TDigits d;
  if (!hundredths) {
    d = DigitsOf(magnitude, 15);
    hundredths = DecimalHundredths(d);
  }
  if (v < 0 && hundredths != 0) out += '-';
  if (!hundredths) {
    out += Scientific(RoundAway(d, 6), fs.DecimalSeparator);
    return;
  }
  // Built backwards in place: the export writes three of these per record.
  char buf[24];
  char* const end = buf + sizeof buf;
  char* p = end;
  int64_t h = *hundredths;
  *--p = static_cast<char>('0' + h % 10);
  *--p = static_cast<char>('0' + h / 10 % 10);
  *--p = fs.DecimalSeparator;
  h /= 100;
  do *--p = static_cast<char>('0' + h % 10);
  while ((h /= 10) != 0);
  out.append(p, end);
}

std::string FloatToStrFixed2(double v, const TFormatSettings& fs) {
  std::string text;
  AppendFloatToStrFixed2(text, v, fs);
  return text;
}

namespace {

constexpr int64_t kSecsPerDay = 86400;
constexpr int64_t kSecsPerHour = 3600;
constexpr int64_t kSecsPerMinute = 60;
constexpr int64_t kUnixEpochOle = 25569;  // 1970-01-01 as an OLE day

using TZone = TDateTimeTexts::TZone;

// The zones a wall-clock time given as seconds since 1970-01-01 00:00 of
// that clock can have. Local time lies less than 17 hours from UTC, so the
// zone states 17 hours either side are the ones the time can have (zone
// changes lie months apart). Both fit in the hour repeated when summer time
// ends, summer time first; in the gap when it begins neither fits, and the
// clock before the change names the time. Count 0: the system cannot tell.
struct TZones {
  TZone Zone[2];
  int Count = 0;
};

TZones ZonesAt(int64_t wallClock) {
  constexpr int64_t kReach = 17 * kSecsPerHour;
  TZone around[2];
  for (int k = 0; k < 2; ++k) {
    if (!LocalZoneAt(wallClock + (k ? kReach : -kReach), around[k])) return {};
  }
  TZones zones;
  for (const TZone& state : around) {
    TZone zone;
    const bool fits = LocalZoneAt(wallClock - state.Offset, zone) && zone.Offset == state.Offset;
    if (fits && (zones.Count == 0 || zones.Zone[0].Offset != zone.Offset))
      zones.Zone[zones.Count++] = zone;
  }
  if (zones.Count == 0) zones.Zone[zones.Count++] = around[0];
  return zones;
}

// The first zone that fits: a repeated hour counts as summer time.
TZone ZoneAt(int64_t wallClock) {
  return ZonesAt(wallClock).Zone[0];
}

int64_t OleDay(const TDateTimeParts& p) {
  return static_cast<int64_t>(EncodeOleDate({p.Year, p.Month, p.Day, 0, 0, 0, 0}));
}

int64_t WallClock(const TDateTimeParts& p, int64_t oleDay) {
  return (oleDay - kUnixEpochOle) * kSecsPerDay + (p.Hour * 60 + p.Minute) * 60 + p.Second;
}

// The broken-down time of the date as the OLE value gives it, with weekday
// and day of the year; the zone comes beside it.
std::tm CivilTm(const TDateTimeParts& p, int64_t oleDay, const TZone& zone) {
  static constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  std::tm t{};
  t.tm_year = p.Year - 1900;
  t.tm_mon = p.Month - 1;
  t.tm_mday = p.Day;
  t.tm_hour = p.Hour;
  t.tm_min = p.Minute;
  t.tm_sec = p.Second;
  const bool leap = p.Year % 4 == 0 && (p.Year % 100 != 0 || p.Year % 400 == 0);
  t.tm_yday = kDaysBefore[t.tm_mon] + (leap && p.Month > 2) + p.Day - 1;
  t.tm_wday = static_cast<int>(((oleDay + 6) % 7 + 7) % 7);  // day 0 was a Saturday
  t.tm_isdst = zone.IsDst;
  return t;
}

std::string FormatTm(const std::tm& t, const TZone& zone, const std::string& format) {
  std::string text;
  AppendTimeText(text, t, zone, format);
  return text;
}

std::string FormatDate(double oleDate, const std::string& format) {
  const TDateTimeParts p = DecodeOleDate(oleDate);
  const int64_t day = OleDay(p);
  const TZone zone = ZoneAt(WallClock(p, day));
  return FormatTm(CivilTm(p, day, zone), zone, format);
}

std::string OffsetText(long offset) {
  const char sign = offset < 0 ? '-' : '+';
  const long minutes = (offset < 0 ? -offset : offset) / kSecsPerMinute;
  char text[8];
  std::snprintf(text, sizeof text, "%c%02ld:%02ld", sign, minutes / 60 % 100, minutes % 60);
  return text;
}

int64_t FloorDiv(int64_t a, int64_t b) {
  return a / b - (a % b < 0);
}

// Where the texts of one minute at second 0 and 59 hold "00" and "59" and
// differ in nothing else; npos when they are the same, nothing when they
// differ otherwise.
std::optional<size_t> SecondsDigits(const std::string& first, const std::string& last) {
  if (first == last) return std::string::npos;
  const size_t at = static_cast<size_t>(
      std::mismatch(first.begin(), first.end(), last.begin(), last.end()).first - first.begin());
  if (first.compare(at, 2, "00") != 0 || last.compare(at, 2, "59") != 0 ||
      first.compare(at + 2, std::string::npos, last, at + 2) != 0)
    return std::nullopt;
  return at;
}

// Whether every conversion of a strftime format reads the date alone, so
// that its text stays the same all day.
bool ReadsOnlyTheDate(const std::string& format) {
  constexpr std::string_view kDateConversions = "aAbBCdDeFgGhjmntuUVwWxyY%";
  for (size_t i = format.find('%'); i != std::string::npos; i = format.find('%', i + 1)) {
    i = format.find_first_not_of("_-0^#123456789EO", i + 1);
    if (i == std::string::npos || kDateConversions.find(format[i]) == std::string_view::npos)
      return false;
  }
  return true;
}

}  // namespace

std::string DateText(double oleDate, const TFormatSettings& fs) {
  return FormatDate(oleDate, fs.ShortDateFormat);
}

std::string TimeText(double oleDate, const TFormatSettings& fs) {
  return FormatDate(oleDate, fs.LongTimeFormat);
}

std::string DateTimeText(double oleDate, const TFormatSettings& fs) {
  std::string text;
  TDateTimeTexts(fs).AppendTo(text, oleDate);
  return text;
}

std::string ReadingsText(int64_t n) {
  if (n == 1) return "1 reading";
  const std::string digits = std::to_string(n);
  std::string text;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0 && digits[i - 1] != '-') text += ',';
    text += digits[i];
  }
  return text + " readings";
}

std::string Rfc3339Text(double oleDate) {
  const TDateTimeParts p = DecodeOleDate(oleDate);
  return Rfc3339Text(oleDate, ZoneAt(WallClock(p, OleDay(p))).Offset);
}

std::string Rfc3339Text(double oleDate, long offset) {
  const TDateTimeParts p = DecodeOleDate(oleDate);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", p.Year, p.Month, p.Day,
                p.Hour, p.Minute, p.Second, p.MSec);
  return text + OffsetText(offset);
}

bool HasTwoOffsets(double oleDate) {
  const TDateTimeParts p = DecodeOleDate(oleDate);
  return ZonesAt(WallClock(p, OleDay(p))).Count == 2;
}

TLocalStamp StampAfter(double oleDate, const std::optional<TLocalStamp>& before) {
  const TDateTimeParts p = DecodeOleDate(oleDate);
  const int64_t wallClock = WallClock(p, OleDay(p));
  const TZones zones = ZonesAt(wallClock);
  if (zones.Count == 2 && before) {
    // Seconds since 1970 UTC, to the millisecond, as the two stamps say.
    const auto utc = [](double ole, long offset) {
      return std::llround((ole - kUnixEpochOle) * kSecsPerDay * 1000) - int64_t{offset} * 1000;
    };
    const int64_t previous = utc(before->Time, before->Offset);
    for (const TZone& zone : zones.Zone) {
      if (utc(oleDate, zone.Offset) >= previous) return {oleDate, zone.Offset};
    }
  }
  return {oleDate, zones.Zone[0].Offset};
}

TDateTimeTexts::TDateTimeTexts(const TFormatSettings& fs)
    : dateFormat_(fs.ShortDateFormat),
      timeFormat_(fs.LongTimeFormat),
      sameAllDay_(ReadsOnlyTheDate(fs.ShortDateFormat)) {}

void TDateTimeTexts::AppendTo(std::string& out, double oleDate) {
  const TDateTimeParts p = DecodeOleDate(oleDate);
  const int64_t day = OleDay(p);
  const int64_t wallClock = WallClock(p, day);
  const TZone zone = Zone(wallClock);
  const std::tm t = CivilTm(p, day, zone);
  if (!sameAllDay_ || day != textDay_) {
    dateText_.clear();
    AppendTimeText(dateText_, t, zone, dateFormat_);
    textDay_ = day;
  }
  out += dateText_;
  if (p.Hour == 0 && p.Minute == 0 && p.Second == 0) return;
  out += ' ';
  AppendTime(out, t, FloorDiv(wallClock, kSecsPerMinute), zone);
}

// Within a minute the time text mostly differs only in the two digits of
// the seconds. The texts at second 0 and 59 show whether it does: when
// they differ in nothing but "00" and "59" at one place, the text of any
// second is the first with its digits there.
void TDateTimeTexts::AppendTime(std::string& out, const std::tm& t, int64_t minute,
                                const TZone& zone) {
  if (minute != minute_ || !(zone == minuteZone_)) {
    minute_ = minute;
    minuteZone_ = zone;
    std::tm edge = t;
    edge.tm_sec = 0;
    minuteText_ = FormatTm(edge, zone, timeFormat_);
    edge.tm_sec = 59;
    secondsAt_ = SecondsDigits(minuteText_, FormatTm(edge, zone, timeFormat_));
  }
  if (!secondsAt_) {
    AppendTimeText(out, t, zone, timeFormat_);
    return;
  }
  const size_t start = out.size();
  out += minuteText_;
  if (*secondsAt_ == std::string::npos) return;
  out[start + *secondsAt_] = static_cast<char>('0' + t.tm_sec / 10);
  out[start + *secondsAt_ + 1] = static_cast<char>('0' + t.tm_sec % 10);
}

// Zone changes lie months apart, so an hour whose first and last second
// have the same zone has it throughout; an hour with a change looks up
// every time.
TZone TDateTimeTexts::Zone(int64_t wallClock) {
  const int64_t hour = FloorDiv(wallClock, kSecsPerHour);
  if (hour != zoneHour_) {
    zoneHour_ = hour;
    zone_ = ZoneAt(hour * kSecsPerHour);
    hourHasOneZone_ = ZoneAt((hour + 1) * kSecsPerHour - 1) == zone_;
  }
  return hourHasOneZone_ ? zone_ : ZoneAt(wallClock);
}
