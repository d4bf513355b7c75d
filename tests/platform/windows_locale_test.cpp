// The user's locale as Windows' regional settings give it. The pinned
// locales are ones whose settings Wine and Windows agree on.
#include <gtest/gtest.h>

#include "common/ole_date.h"
#include "common/text.h"
#include "platform/windows/user_locale.h"

namespace {

// The number of repeated letters picks the form: d, dd, ddd and dddd become %-d, %d, %a and %A. An
// era (gg) is dropped but the space after it stays. Quoted text is copied, to the end if the quote
// is never closed, a doubled quote gives one quote inside or outside quoted text, and a percent
// sign is doubled so that it stays literal.
TEST(WindowsLocale, PicturesTurnIntoStrftimeForm) {
  struct Case {
    const char* picture;
    const char* format;
  } cases[] = {
      {"M/d/yyyy", "%-m/%-d/%Y"},
      {"dd.MM.yyyy", "%d.%m.%Y"},
      {"yyyy-MM-dd", "%Y-%m-%d"},
      {"d. MMMM yyyy", "%-d. %B %Y"},
      {"ddd, dd MMM yy", "%a, %d %b %y"},
      {"dddd y", "%A %-y"},
      {"gg yyyy", " %Y"},
      {"h:mm:ss tt", "%-I:%M:%S %p"},
      {"HH:mm:ss", "%H:%M:%S"},
      {"H.m.s", "%-H.%-M.%-S"},
      {"tt hh:mm:ss", "%p %I:%M:%S"},
      {"HH 'h' mm 'min'", "%H h %M min"},
      {"h 'o''clock'", "%-I o'clock"},
      {"dd''MM", "%d'%m"},
      {"d%M", "%-d%%%-m"},
      {"'unclosed", "unclosed"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(StrftimeOfPicture(c.picture), c.format) << c.picture;
}

TEST(WindowsLocale, PinnedLocalesGiveTheirSeparatorAndFormats) {
  struct Case {
    const wchar_t* locale;
    char separator;
    const char* date;
    const char* time;
  } cases[] = {
      {L"en-US", '.', "%-m/%-d/%Y", "%-I:%M:%S %p"},
      {L"fr-FR", ',', "%d/%m/%Y", "%H:%M:%S"},
  };
  for (const Case& c : cases) {
    const TFormatSettings fs = LocaleSettings(c.locale);
    EXPECT_EQ(fs.DecimalSeparator, c.separator);
    EXPECT_EQ(fs.ShortDateFormat, c.date);
    EXPECT_EQ(fs.LongTimeFormat, c.time);
  }
}

TEST(WindowsLocale, TextsOfAPinnedLocale) {
  // Day 5 and month 12 differ, so a swapped order would show, and hour 15 tells the 12-hour clock
  // (3 PM) from the 24-hour one.
  const double when = EncodeOleDate({2026, 12, 5, 15, 4, 5, 0});
  const TFormatSettings us = LocaleSettings(L"en-US");
  EXPECT_EQ(DateTimeText(when, us), "12/5/2026 3:04:05 PM");
  const TFormatSettings fr = LocaleSettings(L"fr-FR");
  EXPECT_EQ(DateTimeText(when, fr), "05/12/2026 15:04:05");
  EXPECT_EQ(FloatToStrFixed2(1.5, fr), "1,50");
}

TEST(WindowsLocale, ConversionsOfTheFormatter) {
  const double when = EncodeOleDate({2026, 1, 4, 9, 7, 3, 0});
  TFormatSettings fs;
  fs.ShortDateFormat = "%a %A %b %B %j %y %-y|%% %q %-";
  fs.LongTimeFormat = "%I %-I %H %-H %M %-M %S %-S %p";
  // 4 January is day 004 of the year. An unknown conversion such as %q and an unfinished one at
  // the end come out unchanged, while %% gives one percent sign.
  EXPECT_EQ(DateText(when, fs), "Sun Sunday Jan January 004 26 26|% %q %-");
  EXPECT_EQ(TimeText(when, fs), "09 9 09 9 07 7 03 3 AM");
}

}  // namespace
