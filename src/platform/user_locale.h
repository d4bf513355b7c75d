// The user's locale: decimal separator, short date and long time format.
#pragma once

#include <ctime>
#include <string>

#include "platform/local_time.h"

// Formats in strftime form on both systems.
struct TFormatSettings {
  char DecimalSeparator = '.';
  std::string ShortDateFormat = "%m/%d/%y";  // as D_FMT gives it
  std::string LongTimeFormat = "%H:%M:%S";   // as T_FMT gives it
};

// Linux: setlocale(LC_ALL, "") and then LC_NUMERIC and LC_TIME. Windows:
// the user's regional settings, their date and time pictures turned into
// strftime form.
TFormatSettings ReadUserLocale();

// Appends the text of t in format; zone gives %Z and %z. Linux: strftime,
// the text as long as the format asks, up to a megabyte. Windows: the
// conversions a picture turns into (%a %A %b %B %d %H %I %j %m %M %p %S %y
// %Y %Z %z %%, with "-" for no padding), names in the user's language;
// anything else stays as it is.
void AppendTimeText(std::string& out, const std::tm& t, const TLocalZone& zone,
                    const std::string& format);
