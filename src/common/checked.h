// Guarded integer arithmetic: an overflow or an index outside an array's
// bounds stops the operation with ERunError instead of wrapping.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

class ERunError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void RaiseOverflow();
[[noreturn]] void RaiseRangeError();

int32_t CheckedAdd(int32_t a, int32_t b);
int32_t CheckedSub(int32_t a, int32_t b);
int32_t CheckedMul(int32_t a, int32_t b);
// Integer division truncating toward zero; INT32_MIN / -1 overflows.
int32_t CheckedDiv(int32_t a, int32_t b);
// Narrows a 64-bit result; a value outside 32 bits is an overflow.
int32_t CheckedInt32(int64_t v);

// Float to integer, halves to the even neighbour. A value that is not a
// finite number or does not fit the result type is an overflow.
int64_t RoundHalfEven64(double v);
int32_t RoundHalfEven32(double v);

// An array with declared bounds Low..High; every access is range checked.
template <typename T, int Low, int High>
class TCheckedArray {
 public:
  static constexpr int LowBound = Low;
  static constexpr int HighBound = High;
  static constexpr std::size_t Length = static_cast<std::size_t>(High - Low + 1);

  T& operator[](int i) { return items_[Slot(i)]; }
  const T& operator[](int i) const { return items_[Slot(i)]; }
  T* data() { return items_.data(); }
  const T* data() const { return items_.data(); }
  void fill(const T& v) { items_.fill(v); }

 private:
  static std::size_t Slot(int i) {
    if (i < Low || i > High) RaiseRangeError();
    return static_cast<std::size_t>(i - Low);
  }
  std::array<T, Length> items_{};
};
