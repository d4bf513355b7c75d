// Zones set through TZ, which only the C library of Linux reads at run time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "common/ole_date.h"
#include "common/text.h"
#include "support/zone_scope.h"

namespace {

TEST(DateText, WeekdayDayOfYearAndZoneOfTheDate) {
  constexpr char kBerlin[] = "CET-1CEST,M3.5.0,M10.5.0/3";
  constexpr char kTokyo[] = "JST-9";
  struct Case {
    const char* tz;
    TDateTimeParts when;
    const char* text;  // of "%a %A %j %Z %z"
  };
  const Case cases[] = {
      {kTokyo, {2024, 7, 15, 0, 0, 0, 0}, "Mon Monday 197 JST +0900"},
      {kBerlin, {2024, 3, 31, 9, 30, 0, 0}, "Sun Sunday 091 CEST +0200"},
      {kBerlin, {2024, 7, 15, 14, 3, 27, 0}, "Mon Monday 197 CEST +0200"},
      // In the gap of the change to summer time: the clock before it.
      {kBerlin, {2024, 3, 31, 2, 30, 0, 0}, "Sun Sunday 091 CET +0100"},
      {kBerlin, {2024, 1, 15, 8, 0, 0, 0}, "Mon Monday 015 CET +0100"},
      {kBerlin, {2024, 3, 31, 3, 0, 0, 0}, "Sun Sunday 091 CEST +0200"},
      // Repeated when summer time ends: the first time, in summer time.
      {kBerlin, {2024, 10, 27, 2, 30, 0, 0}, "Sun Sunday 301 CEST +0200"},
      {kBerlin, {2024, 10, 27, 3, 0, 0, 0}, "Sun Sunday 301 CET +0100"},
      {kBerlin, {2024, 12, 31, 23, 59, 59, 0}, "Tue Tuesday 366 CET +0100"},
      {kTokyo, {1899, 12, 30, 12, 0, 0, 0}, "Sat Saturday 364 JST +0900"},
      {kTokyo, {1900, 1, 1, 0, 0, 0, 0}, "Mon Monday 001 JST +0900"},
  };
  for (const Case& c : cases) {
    const ZoneScope zone(c.tz);
    const double when = EncodeOleDate(c.when);
    const TFormatSettings fs{'.', "%a %A %j %Z %z", "%a %A %j %Z %z"};
    EXPECT_EQ(DateText(when, fs), c.text) << c.tz << " " << when;
    EXPECT_EQ(TimeText(when, fs), c.text) << c.tz << " " << when;
  }
}

TEST(Rfc3339Text, OffsetOfTheZoneAtThatWallClockTime) {
  struct Case {
    const char* tz;
    TDateTimeParts when;
    const char* text;
  };
  const Case cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3",
       {2026, 12, 15, 21, 3, 4, 250},
       "2026-12-15T21:03:04.250+01:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", {2026, 7, 1, 0, 0, 0, 0}, "2026-07-01T00:00:00.000+02:00"},
      // Repeated when summer time ends: the first time, as the other texts.
      {"CET-1CEST,M3.5.0,M10.5.0/3",
       {2024, 10, 27, 2, 30, 0, 999},
       "2024-10-27T02:30:00.999+02:00"},
      {"EST5EDT,M3.2.0,M11.1.0", {2026, 1, 2, 3, 4, 5, 6}, "2026-01-02T03:04:05.006-05:00"},
      {"IST-5:30", {2026, 6, 30, 23, 59, 59, 1}, "2026-06-30T23:59:59.001+05:30"},
      {"NST3:30NDT,M3.2.0,M11.1.0", {2026, 1, 2, 3, 4, 5, 6}, "2026-01-02T03:04:05.006-03:30"},
      {"UTC0", {1899, 12, 30, 0, 0, 0, 0}, "1899-12-30T00:00:00.000+00:00"},
  };
  for (const Case& c : cases) {
    const ZoneScope zone(c.tz);
    EXPECT_EQ(Rfc3339Text(EncodeOleDate(c.when)), c.text) << c.tz;
  }
}

// Local times read in log order across the nights summer time begins and
// ends: each run starts with no time before it.
TEST(StampAfter, TheLogsOrderTellsThePassesOfTheRepeatedHourApart) {
  struct Step {
    TDateTimeParts when;
    const char* text;
  };
  using TRun = std::vector<Step>;
  const TRun runs[] = {
      // Through the whole repeated hour, a reading now and then.
      {{{2026, 10, 25, 1, 59, 59, 500}, "2026-10-25T01:59:59.500+02:00"},
       {{2026, 10, 25, 2, 0, 0, 0}, "2026-10-25T02:00:00.000+02:00"},
       {{2026, 10, 25, 2, 59, 59, 999}, "2026-10-25T02:59:59.999+02:00"},
       {{2026, 10, 25, 2, 0, 0, 0}, "2026-10-25T02:00:00.000+01:00"},
       {{2026, 10, 25, 2, 0, 1, 0}, "2026-10-25T02:00:01.000+01:00"},
       {{2026, 10, 25, 2, 59, 59, 0}, "2026-10-25T02:59:59.000+01:00"},
       {{2026, 10, 25, 3, 0, 0, 0}, "2026-10-25T03:00:00.000+01:00"}},
      // The counter off for part of the hour: once in the second pass, a
      // time later than the last of the first stays there.
      {{{2026, 10, 25, 2, 40, 0, 0}, "2026-10-25T02:40:00.000+02:00"},
       {{2026, 10, 25, 2, 10, 0, 0}, "2026-10-25T02:10:00.000+01:00"},
       {{2026, 10, 25, 2, 50, 0, 0}, "2026-10-25T02:50:00.000+01:00"}},
      // Started within the hour: nothing tells, the first pass.
      {{{2026, 10, 25, 2, 30, 0, 0}, "2026-10-25T02:30:00.000+02:00"},
       {{2026, 10, 25, 2, 30, 0, 0}, "2026-10-25T02:30:00.000+02:00"}},
      // A time before the hour after one in it: the clock went back; the
      // hour itself then is of the first pass again.
      {{{2026, 10, 25, 2, 10, 0, 0}, "2026-10-25T02:10:00.000+02:00"},
       {{2026, 10, 25, 1, 10, 0, 0}, "2026-10-25T01:10:00.000+02:00"},
       {{2026, 10, 25, 2, 20, 0, 0}, "2026-10-25T02:20:00.000+02:00"}},
      // The gap of spring: times that do not exist get the offset before it.
      {{{2026, 3, 29, 1, 59, 59, 0}, "2026-03-29T01:59:59.000+01:00"},
       {{2026, 3, 29, 2, 0, 0, 0}, "2026-03-29T02:00:00.000+01:00"},
       {{2026, 3, 29, 2, 59, 59, 0}, "2026-03-29T02:59:59.000+01:00"},
       {{2026, 3, 29, 2, 30, 0, 0}, "2026-03-29T02:30:00.000+01:00"},
       {{2026, 3, 29, 3, 0, 0, 0}, "2026-03-29T03:00:00.000+02:00"}},
  };
  const ZoneScope zone("Europe/Berlin");
  for (const TRun& run : runs) {
    std::optional<TLocalStamp> before;
    for (const Step& step : run) {
      const TLocalStamp stamp = StampAfter(EncodeOleDate(step.when), before);
      EXPECT_EQ(Rfc3339Text(stamp.Time, stamp.Offset), step.text);
      before = stamp;
    }
  }
  EXPECT_TRUE(HasTwoOffsets(EncodeOleDate({2026, 10, 25, 2, 0, 0, 0})));
  EXPECT_FALSE(HasTwoOffsets(EncodeOleDate({2026, 10, 25, 3, 0, 0, 0})));
  EXPECT_FALSE(HasTwoOffsets(EncodeOleDate({2026, 3, 29, 2, 30, 0, 0})));
}

// The date-time texts of a run of values, made with day, minute and hour
// caches, against the date and time texts of each value alone: across
// midnight and the nights of the zone changes, also where the change is
// half an hour or comes within a minute, with formats whose texts can and
// cannot be kept.
TEST(DateText, RunsOfValuesGiveTheTextsOfEachAlone) {
  const char* const zones[] = {"CET-1CEST,M3.5.0,M10.5.0/3", "LHST-10:30LHDT-11,M10.1.0,M4.1.0",
                               "AAA-1BBB,M3.5.0/2:00:30,M10.5.0/3:00:30"};
  const TDateTimeParts starts[] = {{2024, 3, 30, 22, 0, 0, 0},
                                   {2024, 10, 26, 22, 0, 0, 0},
                                   {2024, 4, 6, 22, 0, 0, 0},
                                   {2024, 10, 5, 22, 0, 0, 0}};
  const TFormatSettings settings[] = {{'.', "%a %d.%m.%Y", "%H:%M:%S %Z %z"},
                                      {'.', "%d.%m.%Y %Z", "%s"},
                                      {'.', "%x", "%r %s"},
                                      {'.', "%D", "%H:%M"}};
  constexpr int kStep = 36;  // seconds; the seconds digits run through 00, 36, 12, 48, 24
  for (const char* tz : zones) {
    const ZoneScope zone(tz);
    for (const TFormatSettings& fs : settings) {
      for (const TDateTimeParts& start : starts) {
        TDateTimeTexts texts(fs);
        const double first = EncodeOleDate(start);
        for (int secs = 0; secs < 8 * 3600; secs += kStep) {
          const double t = first + secs / 86400.0;
          std::string text = "x";
          texts.AppendTo(text, t);
          const bool midnight = (secs + start.Hour * 3600) % 86400 == 0;
          ASSERT_EQ(text, "x" + DateText(t, fs) + (midnight ? "" : " " + TimeText(t, fs)))
              << tz << " " << fs.ShortDateFormat << " " << fs.LongTimeFormat << " " << t;
        }
      }
    }
  }
}

}  // namespace
