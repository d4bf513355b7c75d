/*
 * Does 32-bit arithmetic and rounding that throw ERunError where the result does not fit, so
 * callers never go on with a wrapped value.
 */
#include "common/checked.h"

#include <cmath>
#include <limits>

void RaiseOverflow() {
  throw ERunError("Integer overflow");
}
void RaiseRangeError() {
  throw ERunError("Range check error");
}

int32_t CheckedAdd(int32_t a, int32_t b) {
  int32_t r;
  if (__builtin_add_overflow(a, b, &r)) RaiseOverflow();
  return r;
}

int32_t CheckedSub(int32_t a, int32_t b) {
  int32_t r;
  if (__builtin_sub_overflow(a, b, &r)) RaiseOverflow();
  return r;
}

int32_t CheckedMul(int32_t a, int32_t b) {
  int32_t r;
  if (__builtin_mul_overflow(a, b, &r)) RaiseOverflow();
  return r;
}

int32_t CheckedDiv(int32_t a, int32_t b) {
  if (b == 0) throw ERunError("Division by zero");
  // The quotient would be 2147483648, one above the largest int32_t, and the division itself is
  // undefined in C++.
  if (a == std::numeric_limits<int32_t>::min() && b == -1) RaiseOverflow();
  return a / b;
}

int32_t CheckedInt32(int64_t v) {
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    RaiseOverflow();
  return static_cast<int32_t>(v);
}

int64_t RoundHalfEven64(double v) {
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  constexpr double kLimit = 9223372036854775808.0;
  if (!std::isfinite(v)) RaiseOverflow();
  const double r = std::nearbyint(v);  // default rounding mode: half to even
  // The lower end is included because -2^63 itself fits.
  if (r >= kLimit || r < -kLimit) RaiseOverflow();
  return static_cast<int64_t>(r);
}

int32_t RoundHalfEven32(double v) {
  // Rounds before the range is checked: 2147483647.4 passes as 2147483647, while 2147483647.5 goes
  // to the even 2147483648 and raises.
  return CheckedInt32(RoundHalfEven64(v));
}
