#include "common/text.h"

#include <langinfo.h>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <optional>

#include "common/ole_date.h"

TFormatSettings FormatSettings;

TFormatSettings ReadUserLocale() {
  std::setlocale(LC_ALL, "");
  TFormatSettings fs;
  const char* radix = nl_langinfo(RADIXCHAR);
  if (radix && radix[0] && !radix[1]) fs.DecimalSeparator = radix[0];
  if (const char* d = nl_langinfo(D_FMT); d && *d) fs.ShortDateFormat = d;
  if (const char* t = nl_langinfo(T_FMT); t && *t) fs.LongTimeFormat = t;
  return fs;
}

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
  const double whole = std::floor(scaled);
  const double frac = scaled - whole;
  if (std::fabs(frac - 0.5) < 1e-7) return std::nullopt;
  int64_t hundredths = static_cast<int64_t>(whole) + (frac > 0.5);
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

std::string FloatToStrFixed2(double v, const TFormatSettings& fs) {
  if (!std::isfinite(v)) return NonFinite(v);
  const double magnitude = std::fabs(v);
  std::optional<int64_t> hundredths = QuickHundredths(magnitude);
  TDigits d;
  if (!hundredths) {
    d = DigitsOf(magnitude, 15);
    hundredths = DecimalHundredths(d);
  }
  const std::string sign = v < 0 && hundredths != 0 ? "-" : "";
  if (!hundredths) return sign + Scientific(RoundAway(d, 6), fs.DecimalSeparator);
  const int64_t h = *hundredths;
  return sign + std::to_string(h / 100) + fs.DecimalSeparator + char('0' + h % 100 / 10) +
         char('0' + h % 10);
}

namespace {

constexpr int64_t kSecsPerDay = 86400;
constexpr int64_t kUnixEpochOle = 25569;  // 1970-01-01 as an OLE day
constexpr size_t kMaxTextLen = size_t{1} << 20;

// Offset of the zone state found last: records come in time order, so it
// nearly always fits the next one at the first try.
thread_local long offsetGuess = 0;

// Daylight flag, offset and zone name of the local zone at a wall-clock
// time given as seconds since 1970-01-01 00:00 of that clock. Each try
// takes the offset the one before found. In the gap of a change to summer
// time no offset fits and the tries alternate between the clocks before and
// after the change; the clock before it, the smaller offset, names the time.
void FillZone(std::tm& t, int64_t wallClock) {
  std::tm tries[3]{};
  long offset = offsetGuess;
  int k = 0;
  for (; k < 3; ++k) {
    const auto at = static_cast<time_t>(wallClock - offset);
    if (!localtime_r(&at, &tries[k])) return;
    if (tries[k].tm_gmtoff == offset) break;
    offset = tries[k].tm_gmtoff;
  }
  const std::tm& zone = k < 3                                     ? tries[k]
                        : tries[1].tm_gmtoff < tries[2].tm_gmtoff ? tries[1]
                                                                  : tries[2];
  offsetGuess = zone.tm_gmtoff;
  t.tm_isdst = zone.tm_isdst;
  t.tm_gmtoff = zone.tm_gmtoff;
  t.tm_zone = zone.tm_zone;
}

// The whole broken-down time of the date as the OLE value gives it, with
// weekday, day of the year and the zone of that date.
std::tm BrokenDown(const TDateTimeParts& p) {
  std::tm t{};
  t.tm_year = p.Year - 1900;
  t.tm_mon = p.Month - 1;
  t.tm_mday = p.Day;
  t.tm_hour = p.Hour;
  t.tm_min = p.Minute;
  t.tm_sec = p.Second;
  const auto day = static_cast<int64_t>(EncodeOleDate({p.Year, p.Month, p.Day, 0, 0, 0, 0}));
  const auto newYear = static_cast<int64_t>(EncodeOleDate({p.Year, 1, 1, 0, 0, 0, 0}));
  t.tm_yday = static_cast<int>(day - newYear);
  t.tm_wday = static_cast<int>(((day + 6) % 7 + 7) % 7);  // day 0 was a Saturday
  FillZone(t, (day - kUnixEpochOle) * kSecsPerDay + (p.Hour * 60 + p.Minute) * 60 + p.Second);
  return t;
}

std::string FormatTm(const std::tm& t, const std::string& format) {
  char buf[256];
  if (const size_t n = std::strftime(buf, sizeof buf, format.c_str(), &t)) return {buf, n};
  // Nothing written: the text is empty or did not fit. A trailing blank
  // tells which, and the buffer grows until the text fits.
  const std::string marked = format + ' ';
  std::string text(2 * sizeof buf, '\0');
  for (; text.size() <= kMaxTextLen; text.resize(2 * text.size())) {
    if (const size_t n = std::strftime(text.data(), text.size(), marked.c_str(), &t)) {
      text.resize(n - 1);
      return text;
    }
  }
  return {};  // no date format asks for a megabyte
}

}  // namespace

std::string DateText(double oleDate, const TFormatSettings& fs) {
  return FormatTm(BrokenDown(DecodeOleDate(oleDate)), fs.ShortDateFormat);
}

std::string TimeText(double oleDate, const TFormatSettings& fs) {
  return FormatTm(BrokenDown(DecodeOleDate(oleDate)), fs.LongTimeFormat);
}

std::string DateTimeText(double oleDate, const TFormatSettings& fs) {
  const TDateTimeParts p = DecodeOleDate(oleDate);
  const std::tm t = BrokenDown(p);
  if (p.Hour == 0 && p.Minute == 0 && p.Second == 0) return FormatTm(t, fs.ShortDateFormat);
  return FormatTm(t, fs.ShortDateFormat) + " " + FormatTm(t, fs.LongTimeFormat);
}
