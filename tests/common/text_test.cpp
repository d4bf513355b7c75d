/*
 * Checks how numbers, counts and dates become text, and how OLE dates are encoded and decoded. The
 * number tests run tables of values through the formatters with both decimal separators, and one
 * test compares a large range of fractions with a result worked out in integers. The date tests
 * build their values with EncodeOleDate and format them with explicit settings, so they don't
 * depend on the user's formats.
 */
#include "common/text.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/ole_date.h"

namespace {

struct NumberCase {
  double value;
  const char* text;  // written with '.', checked with '.' and ','
};

// Lets one table serve both separators. It replaces every '.', which is right here as the expected
// numbers have no other use for it.
std::string WithSeparator(std::string s, char sep) {
  for (char& c : s)
    if (c == '.') c = sep;
  return s;
}

TFormatSettings Settings(char sep) {
  TFormatSettings fs;
  fs.DecimalSeparator = sep;
  fs.ShortDateFormat = "%Y-%m-%d";
  fs.LongTimeFormat = "%H:%M:%S";
  return fs;
}

TEST(NumberText, Fixed2) {
  // The number of decimals shrinks as the value grows, to keep six significant digits, but two
  // places are still written: 12345.678 becomes 12345.7 and then 12345.70. Once the rounded value
  // reaches a million it turns to an exponent without trailing zeros, so 999999.4 gives 999999.00
  // and 999999.5 gives 1E6. A value rounded to zero has no minus sign. 2.675 is stored slightly
  // below that number, yet gives 2.68.
  const NumberCase cases[] = {{12345.678, "12345.70"},
                              {0.004, "0.00"},
                              {0.005, "0.01"},
                              {1677721500, "1.67772E9"},
                              {5000000, "5E6"},
                              {0, "0.00"},
                              {12344.22, "12344.20"},
                              {123456.78, "123457.00"},
                              {1234.22, "1234.22"},
                              {617.11, "617.11"},
                              {2.0, "2.00"},
                              {500000, "500000.00"},
                              {999999.4, "999999.00"},
                              {999999.5, "1E6"},
                              {181.84357048165, "181.84"},
                              {-0.125, "-0.13"},
                              {-0.001, "0.00"},
                              {0.995, "1.00"},
                              {16777215, "1.67772E7"},
                              {100000000, "1E8"},
                              {1234567, "1.23457E6"},
                              // Halves of the shortest decimal form go away from zero.
                              {0.015, "0.02"},
                              {1.005, "1.01"},
                              {0.475, "0.48"},
                              {2.675, "2.68"},
                              {-2.675, "-2.68"},
                              {3 / 40.0, "0.08"},
                              {12345.65, "12345.70"},
                              {99999.95, "100000.00"},
                              {0.0049999999999999, "0.00"}};
  for (char sep : {'.', ','})
    for (const auto& c : cases)
      EXPECT_EQ(FloatToStrFixed2(c.value, Settings(sep)), WithSeparator(c.text, sep)) << c.value;
}

// Exact fractions against their decimal value rounded half away from zero,
// as the text table and the readout form them: hundredths of a reading,
// and a ratio in percent or plain.
TEST(NumberText, Fixed2RoundsExactFractionsHalfAwayFromZero) {
  const TFormatSettings fs = Settings('.');
  // n / d, d > 0, rounded to the given decimals; the text with two decimals.
  auto expected = [](int64_t n, int64_t d, int decimals) {
    // unit is the rounding step in hundredths: 1, 10 or 100 for two, one or no decimals.
    const int64_t unit = decimals == 2 ? 1 : decimals == 1 ? 10 : 100;
    const int64_t scaled = 2 * n * (100 / unit);
    // Rounds in integers by doubling, adding one and halving. For 1234565 / 100 with one decimal,
    // scaled is 24691300; divided by 100 it is 246913, plus one and halved 123457, times 10 gives
    // 1234570 hundredths, the text 12345.70.
    const int64_t mag = ((scaled < 0 ? -scaled : scaled) / d + 1) / 2 * unit;
    std::string s = n < 0 && mag ? "-" : "";
    s +=
        std::to_string(mag / 100) + "." + std::to_string(mag % 100 / 10) + std::to_string(mag % 10);
    return s;
  };
  // Every hundredth from -1000.00 to 1000.00.
  for (int32_t p = -100000; p <= 100000; ++p)
    ASSERT_EQ(FloatToStrFixed2(p / 100.0, fs), expected(p, 100, 2)) << p;
  // Starts at 10000.00, where one decimal is left, and ends below 999999.50, where the exponent
  // form begins. The step 1009 shares no factor with 100, so the last two digits take every value.
  for (int32_t p = 1000000; p < 99999950; p += 1009)
    ASSERT_EQ(FloatToStrFixed2(p / 100.0, fs), expected(p, 100, p < 10000000 ? 1 : 0)) << p;
  for (int32_t m = 1; m <= 150; ++m)
    for (int32_t p = 0; p <= 1500; ++p) {
      // The integer quotient is enough to choose the decimals because the limits are whole
      // numbers: 9999.9 is cut to 9999 and stays below 10000.
      ASSERT_EQ(FloatToStrFixed2(p * 100 / static_cast<double>(m), fs),
                expected(int64_t{p} * 100, m,
                         p * 100 / m < 10000    ? 2
                         : p * 100 / m < 100000 ? 1
                                                : 0))
          << p << " " << m;
      // At most 1500, so two decimals throughout.
      ASSERT_EQ(FloatToStrFixed2(static_cast<double>(p) / m, fs), expected(p, m, 2))
          << p << " " << m;
    }
}

TEST(NumberText, General) {
  // Plain digits are used down to 0.00001 and up to 15 digits before the point, exponents beyond.
  // 0.1 + 0.2 is not exactly 0.3 in binary, and the excess must not show.
  const NumberCase cases[] = {
      {2.1, "2.1"},       {0, "0"},           {100, "100"},
      {0.021, "0.021"},   {0.21, "0.21"},     {1e-5, "0.00001"},
      {1.5e-6, "1.5E-6"}, {-42.5, "-42.5"},   {123456789012345.0, "123456789012345"},
      {1e15, "1E15"},     {0.1 + 0.2, "0.3"}, {20400, "20400"}};
  for (char sep : {'.', ','})
    for (const auto& c : cases)
      EXPECT_EQ(FloatToStrGeneral(c.value, Settings(sep)), WithSeparator(c.text, sep)) << c.value;
}

TEST(NumberText, ReadingCounts) {
  // Only 1 takes the singular, and thousands are parted by commas.
  const struct {
    int64_t N;
    const char* Text;
  } cases[] = {{0, "0 readings"},          {1, "1 reading"},
               {999, "999 readings"},      {1000, "1,000 readings"},
               {86400, "86,400 readings"}, {1234567, "1,234,567 readings"}};
  for (const auto& c : cases) EXPECT_EQ(ReadingsText(c.N), c.Text) << c.N;
}

TEST(NumberText, NonFiniteValuesHaveAText) {
  EXPECT_EQ(FloatToStrFixed2(std::nan(""), Settings('.')), "NAN");
  EXPECT_EQ(FloatToStrGeneral(-INFINITY, Settings('.')), "-INF");
}

TEST(OleDate, EncodesDaysSinceTheEpochAndTheDayFraction) {
  EXPECT_EQ(EncodeOleDate({1899, 12, 30, 0, 0, 0, 0}), 0.0);
  EXPECT_EQ(EncodeOleDate({2000, 1, 1, 12, 0, 0, 0}), 36526.5);
  // Before the epoch the day is negative but the time still counts forward from midnight: day -1
  // and a quarter day are written -1.25, not -0.75.
  EXPECT_EQ(EncodeOleDate({1899, 12, 29, 6, 0, 0, 0}), -1.25);
  EXPECT_EQ(EncodeOleDate({2173, 10, 14, 0, 0, 0, 0}), 100000.0);
}

TEST(OleDate, DecodesBackToTheSameParts) {
  // A date before the epoch, a leap day and the last millisecond of a day, where an inexact
  // fraction could lose a millisecond or carry into the next day.
  const TDateTimeParts parts[] = {
      {2026, 12, 15, 14, 3, 27, 0}, {1899, 12, 29, 6, 0, 0, 0}, {2024, 2, 29, 23, 59, 59, 999}};
  for (const auto& p : parts) {
    const TDateTimeParts d = DecodeOleDate(EncodeOleDate(p));
    EXPECT_EQ(std::tie(d.Year, d.Month, d.Day, d.Hour, d.Minute, d.Second, d.MSec),
              std::tie(p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second, p.MSec));
  }
}

TEST(OleDate, UnshowableValuesAreClamped) {
  // A NaN shows the year of day 0; values too large in either direction stop at the years 9999 and
  // 100.
  EXPECT_EQ(DecodeOleDate(std::nan("")).Year, 1899);
  EXPECT_EQ(DecodeOleDate(1e300).Year, 9999);
  EXPECT_EQ(DecodeOleDate(-1e300).Year, 100);
}

TEST(DateText, TimeIsLeftOutAtMidnight) {
  const TFormatSettings fs = Settings('.');
  const double day = EncodeOleDate({2026, 12, 15, 0, 0, 0, 0});
  EXPECT_EQ(DateTimeText(day, fs), "2026-12-15");
  // Only the combined text drops midnight; the time alone is still written.
  EXPECT_EQ(TimeText(day, fs), "00:00:00");
  EXPECT_EQ(DateTimeText(EncodeOleDate({2026, 12, 15, 14, 3, 27, 0}), fs), "2026-12-15 14:03:27");
  EXPECT_EQ(DateTimeText(0.0, fs), "1899-12-30");
}

TEST(DateText, FollowsTheGivenFormats) {
  TFormatSettings fs;
  fs.ShortDateFormat = "%d.%m.%Y";
  fs.LongTimeFormat = "%I:%M:%S %p";
  EXPECT_EQ(DateTimeText(EncodeOleDate({2026, 1, 2, 15, 4, 5, 0}), fs), "02.01.2026 03:04:05 PM");
}

TEST(DateText, LongAndEmptyFormats) {
  TFormatSettings fs;
  // Makes a text of over a thousand characters, which must come out whole.
  fs.ShortDateFormat = std::string(1000, '.') + "%Y";
  fs.LongTimeFormat = "";
  const double when = EncodeOleDate({2026, 1, 2, 15, 4, 5, 0});
  EXPECT_EQ(DateText(when, fs), std::string(1000, '.') + "2026");
  // The time is not midnight, so the separating space stays even though the empty format adds
  // nothing after it.
  EXPECT_EQ(DateTimeText(when, fs), std::string(1000, '.') + "2026 ");
}

}  // namespace
