/*
 * Checks arithmetic that raises ERunError where plain C++ would overflow, an array that checks its
 * index, and rounding of halves to even. Most failures are compared by message through ErrorOf,
 * the others only by the exception's type.
 */
#include "common/checked.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// Returns an empty text if f raises nothing, so a missing error fails the comparison. Exceptions
// of other types pass through.
template <typename F>
std::string ErrorOf(F f) {
  try {
    f();
  } catch (const ERunError& e) {
    return e.what();
  }
  return "";
}

TEST(CheckedArithmetic, OverflowRaisesInsteadOfWrapping) {
  EXPECT_EQ(ErrorOf([] { CheckedAdd(kMax, 1); }), "Integer overflow");
  EXPECT_EQ(ErrorOf([] { CheckedSub(kMin, 1); }), "Integer overflow");
  // 21474837 * 100 is 2147483700, above the maximum of 2147483647; one less in the first factor
  // gives 2147483600, which fits.
  EXPECT_EQ(ErrorOf([] { CheckedMul(21474837, 100); }), "Integer overflow");
  // The quotient would be 2147483648, one more than int32_t holds.
  EXPECT_EQ(ErrorOf([] { CheckedDiv(kMin, -1); }), "Integer overflow");
  EXPECT_EQ(ErrorOf([] { CheckedInt32(int64_t{kMax} + 1); }), "Integer overflow");
  EXPECT_EQ(CheckedMul(21474836, 100), 2147483600);
  EXPECT_EQ(CheckedAdd(kMax - 1, 1), kMax);
}

TEST(CheckedArithmetic, DivisionTruncatesTowardZero) {
  EXPECT_EQ(CheckedDiv(5, 3), 1);
  EXPECT_EQ(CheckedDiv(-3, 2), -1);
  EXPECT_EQ(CheckedDiv(3, -2), -1);
  EXPECT_THROW(CheckedDiv(1, 0), ERunError);
}

TEST(CheckedArray, IndexOutsideBoundsIsRangeError) {
  // Both bounds are valid indices, so the array has 10001 elements.
  TCheckedArray<int, 0, 10000> a;
  a[10000] = 7;
  EXPECT_EQ(a[10000], 7);
  EXPECT_EQ(a[0], 0);
  EXPECT_EQ(ErrorOf([&] { a[10001] = 1; }), "Range check error");
  EXPECT_EQ(ErrorOf([&] { a[-1] = 1; }), "Range check error");
}

TEST(Rounding, HalvesGoToTheEvenNeighbour) {
  const struct {
    double in;
    int64_t out;
  } cases[] = {{0.5, 0},   {1.5, 2},    {2.5, 2},           {-0.5, 0},         {-1.5, -2},
               {-0.6, -1}, {20.79, 21}, {100000.5, 100000}, {100001.5, 100002}};
  for (const auto& c : cases) EXPECT_EQ(RoundHalfEven64(c.in), c.out) << c.in;
}

TEST(Rounding, UnrepresentableValuesOverflow) {
  EXPECT_THROW(RoundHalfEven64(std::nan("")), ERunError);
  EXPECT_THROW(RoundHalfEven64(INFINITY), ERunError);
  EXPECT_THROW(RoundHalfEven64(1e19), ERunError);
  EXPECT_THROW(RoundHalfEven32(2147483648.0), ERunError);
  // The lowest int32_t is itself valid; its positive counterpart above is one too high.
  EXPECT_EQ(RoundHalfEven32(-2147483648.0), kMin);
}

}  // namespace
