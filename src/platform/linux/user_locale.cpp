#include "platform/user_locale.h"

#include <langinfo.h>

#include <clocale>

namespace {

constexpr size_t kMaxTextLen = size_t{1} << 20;

}  // namespace

TFormatSettings ReadUserLocale() {
  std::setlocale(LC_ALL, "");
  TFormatSettings fs;
  const char* radix = nl_langinfo(RADIXCHAR);
  if (radix && radix[0] && !radix[1]) fs.DecimalSeparator = radix[0];
  if (const char* d = nl_langinfo(D_FMT); d && *d) fs.ShortDateFormat = d;
  if (const char* t = nl_langinfo(T_FMT); t && *t) fs.LongTimeFormat = t;
  return fs;
}

void AppendTimeText(std::string& out, const std::tm& t, const TLocalZone& zone,
                    const std::string& format) {
  std::tm zoned = t;
  zoned.tm_isdst = zone.IsDst;
  zoned.tm_gmtoff = zone.Offset;
  zoned.tm_zone = zone.Name;
  char buf[256];
  if (const size_t n = std::strftime(buf, sizeof buf, format.c_str(), &zoned)) {
    out.append(buf, n);
    return;
  }
  // Nothing written: the text is empty or did not fit. A trailing blank
  // tells which, and the buffer grows until the text fits.
  const std::string marked = format + ' ';
  std::string text(2 * sizeof buf, '\0');
  for (; text.size() <= kMaxTextLen; text.resize(2 * text.size())) {
    if (const size_t n = std::strftime(text.data(), text.size(), marked.c_str(), &zoned)) {
      out.append(text, 0, n - 1);
      return;
    }
  }
  // No date format asks for a megabyte: such a text stays empty.
}
