/*
 * Translates the date and time pictures of the Windows regional settings into strftime formats,
 * and writes times by such formats with the user's own day and month names. LocaleSettings reads
 * the pictures and passes them through StrftimeOfPicture. AppendTimeText later walks a format and
 * gives each conversion to AppendConversion, which takes its words from Names. Both halves share
 * the "%-d" form for a number without padding.
 */
#include "platform/windows/user_locale.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/windows/wide.h"

namespace {

std::string LocaleInfo(const wchar_t* locale, LCTYPE type) {
  wchar_t buf[128];
  const int n = GetLocaleInfoEx(locale, type, buf, 128);
  // The count includes the closing zero: 1 is an empty text, and 0 is a failure, also for a text
  // too long for the buffer.
  return n > 1 ? Utf8(std::wstring(buf, static_cast<size_t>(n - 1))) : "";
}

// The strftime conversion of a run of count letters c; "" drops the run.
std::string Conversion(char c, size_t count) {
  const bool one = count == 1;
  // Runs longer than the longest listed form count as that form: "ddddd" gives "%A" like "dddd".
  switch (c) {
    case 'd':
      return one ? "%-d" : count == 2 ? "%d" : count == 3 ? "%a" : "%A";
    case 'M':
      return one ? "%-m" : count == 2 ? "%m" : count == 3 ? "%b" : "%B";
    case 'y':
      return one ? "%-y" : count == 2 ? "%y" : "%Y";
    case 'h':
      return one ? "%-I" : "%I";
    case 'H':
      return one ? "%-H" : "%H";
    case 'm':
      return one ? "%-M" : "%M";
    case 's':
      return one ? "%-S" : "%S";
    case 't':
      return "%p";
    default:  // 'g': the era, which the Gregorian calendar leaves out
      return "";
  }
}

void AppendLiteral(std::string& out, char c) {
  // Doubled, so that AppendTimeText writes a percent sign instead of starting a conversion.
  if (c == '%') out += '%';
  out += c;
}

// Quoted text from the quote at i on, with '' for a quote inside and
// outside; the index after the closing quote.
size_t AppendQuoted(std::string& out, const std::string& picture, size_t i) {
  // Two quotes outside quoted text stand for one. The index i + 1 may equal the size, which
  // compare accepts, so a quote at the very end is no special case.
  if (picture.compare(i + 1, 1, "'") == 0) {
    out += '\'';
    return i + 2;
  }
  for (++i; i < picture.size(); ++i) {
    if (picture[i] != '\'') {
      AppendLiteral(out, picture[i]);
    } else if (picture.compare(i + 1, 1, "'") == 0) {
      // Inside quotes a doubled quote does not close the text: 'o''clock' gives o'clock.
      out += '\'';
      ++i;
    } else {
      return i + 1;
    }
  }
  // A quote that is never closed takes the rest of the picture as text.
  return i;
}

bool IsPictureLetter(char c) {
  return std::string_view("dMyhHmstg").find(c) != std::string_view::npos;
}

// The user's names of days, months and the half days.
struct TNames {
  std::array<std::string, 7> Day, ShortDay;  // Sunday first, as tm_wday
  std::array<std::string, 12> Month, ShortMonth;
  std::string Am, Pm;
};

const TNames& Names() {
  // Read once at the first use; a later change of the regional settings is not seen by the running
  // program.
  static const TNames names = [] {
    TNames n;
    for (int i = 0; i < 7; ++i) {
      // The regional settings count from Monday.
      const int w = (i + 6) % 7;
      // Sunday, i = 0, gives w = 6 and so LOCALE_SDAYNAME7; Monday, i = 1, gives w = 0. The
      // constants are consecutive.
      n.Day[static_cast<size_t>(i)] = LocaleInfo(nullptr, LOCALE_SDAYNAME1 + w);
      n.ShortDay[static_cast<size_t>(i)] = LocaleInfo(nullptr, LOCALE_SABBREVDAYNAME1 + w);
    }
    for (int i = 0; i < 12; ++i) {
      n.Month[static_cast<size_t>(i)] = LocaleInfo(nullptr, LOCALE_SMONTHNAME1 + i);
      n.ShortMonth[static_cast<size_t>(i)] = LocaleInfo(nullptr, LOCALE_SABBREVMONTHNAME1 + i);
    }
    n.Am = LocaleInfo(nullptr, LOCALE_S1159);
    n.Pm = LocaleInfo(nullptr, LOCALE_S2359);
    return n;
  }();
  return names;
}

// The width counts only when padded: 5 at width 2 becomes "05", or "5" without padding.
void AppendNumber(std::string& out, long v, int width, bool padded) {
  char buf[24];
  if (padded) {
    std::snprintf(buf, sizeof buf, "%0*ld", width, v);
  } else {
    std::snprintf(buf, sizeof buf, "%ld", v);
  }
  out += buf;
}

template <size_t N>
const std::string& Name(const std::array<std::string, N>& names, int i) {
  // An index out of range gets the first name instead of reading past the array.
  return names[static_cast<size_t>(i >= 0 && i < static_cast<int>(N) ? i : 0)];
}

// One conversion; false for one this formatter does not know.
bool AppendConversion(std::string& out, char c, bool padded, const std::tm& t,
                      const TLocalZone& zone) {
  const TNames& n = Names();
  switch (c) {
    case 'a':
      out += Name(n.ShortDay, t.tm_wday);
      return true;
    case 'A':
      out += Name(n.Day, t.tm_wday);
      return true;
    case 'b':
      out += Name(n.ShortMonth, t.tm_mon);
      return true;
    case 'B':
      out += Name(n.Month, t.tm_mon);
      return true;
    case 'd':
      AppendNumber(out, t.tm_mday, 2, padded);
      return true;
    case 'H':
      AppendNumber(out, t.tm_hour, 2, padded);
      return true;
    case 'I':
      // Twelve-hour clock without a zero: hour 0 gives 11 % 12 + 1 = 12, hour 12 gives 12, and
      // hour 13 gives 1.
      AppendNumber(out, (t.tm_hour + 11) % 12 + 1, 2, padded);
      return true;
    case 'j':
      AppendNumber(out, t.tm_yday + 1, 3, padded);
      return true;
    case 'm':
      AppendNumber(out, t.tm_mon + 1, 2, padded);
      return true;
    case 'M':
      AppendNumber(out, t.tm_min, 2, padded);
      return true;
    case 'p':
      out += t.tm_hour < 12 ? n.Am : n.Pm;
      return true;
    case 'S':
      AppendNumber(out, t.tm_sec, 2, padded);
      return true;
    case 'y':
      // A tm_year of 124 is 2024 and gives 24.
      AppendNumber(out, (t.tm_year + 1900) % 100, 2, padded);
      return true;
    case 'Y':
      AppendNumber(out, t.tm_year + 1900L, 1, false);
      return true;
    case 'Z':
      out += zone.Name ? zone.Name : "";
      return true;
    case 'z': {
      // The sign is written apart, so the digits come from the absolute value: -12600 seconds are
      // 210 minutes, 3 * 100 + 30 = 330, written as "-0330".
      const long m = std::labs(zone.Offset) / 60;
      out += zone.Offset < 0 ? '-' : '+';
      AppendNumber(out, m / 60 * 100 + m % 60, 4, true);
      return true;
    }
    case '%':
      out += '%';
      return true;
    default:
      // Nothing has been appended at this point, so the caller can still copy the characters as
      // they stand.
      return false;
  }
}

}  // namespace

TFormatSettings LocaleSettings(const wchar_t* locale) {
  TFormatSettings fs;
  const std::string sep = LocaleInfo(locale, LOCALE_SDECIMAL);
  // DecimalSeparator takes a single byte; a separator that is longer in UTF-8 leaves the default
  // of TFormatSettings. Pictures that cannot be read leave their defaults too.
  if (sep.size() == 1) fs.DecimalSeparator = sep[0];
  if (const std::string d = LocaleInfo(locale, LOCALE_SSHORTDATE); !d.empty())
    fs.ShortDateFormat = StrftimeOfPicture(d);
  if (const std::string t = LocaleInfo(locale, LOCALE_STIMEFORMAT); !t.empty())
    fs.LongTimeFormat = StrftimeOfPicture(t);
  return fs;
}

TFormatSettings ReadUserLocale() {
  return LocaleSettings(nullptr);
}

std::string StrftimeOfPicture(const std::string& picture) {
  std::string out;
  for (size_t i = 0; i < picture.size();) {
    const char c = picture[i];
    if (c == '\'') {
      i = AppendQuoted(out, picture, i);
    } else if (IsPictureLetter(c)) {
      // A run that reaches the end of the picture finds npos, which min turns into the size.
      // "dddd, d. MMMM yyyy" is cut into runs of 4, 1, 4 and 4 letters and becomes "%A, %-d. %B
      // %Y".
      const size_t run = std::min(picture.find_first_not_of(c, i), picture.size());
      out += Conversion(c, run - i);
      i = run;
    } else {
      AppendLiteral(out, c);
      ++i;
    }
  }
  return out;
}

void AppendTimeText(std::string& out, const std::tm& t, const TLocalZone& zone,
                    const std::string& format) {
  for (size_t i = 0; i < format.size();) {
    // Looks for the "-" of "%-d", where the letter then stands two places after the percent sign
    // instead of one. Both values matter only if this character is a percent sign.
    const bool padded = format.compare(i + 1, 1, "-") != 0;
    const size_t at = i + (padded ? 1 : 2);
    if (format[i] == '%' && at < format.size() &&
        AppendConversion(out, format[at], padded, t, zone)) {
      i = at + 1;
    } else {
      // Ordinary text, a lone percent sign at the end and an unknown conversion are copied: "%q"
      // loses only its "%" to this step, and the "q" follows in the next round.
      out += format[i++];
    }
  }
}
