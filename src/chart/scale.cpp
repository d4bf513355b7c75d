#include "chart/scale.h"

#include <algorithm>
#include <limits>

#include "chart/gr_types.h"
#include "common/checked.h"

namespace {

// A row of a value far outside the plausible range may not fit 32 bits; it
// is off the surface either way, so it is pinned to the nearest 32-bit row.
int32_t ClampRow(int64_t row) {
  return static_cast<int32_t>(std::clamp<int64_t>(row, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

int32_t ValueRow(int32_t v, double k) {
  const int64_t p = RoundHalfEven64(CheckedSub(v, Field->ScaleOffset) * k);
  return ClampRow(int64_t{Field->PlotBottom} - std::max<int64_t>(p, 0));
}

// 0 with only positive ions, 1 when equal, 2 with only negative ions.
double Ratio(int32_t p, int32_t m) {
  const double p1 = std::max(p, 1);
  const double m1 = std::max(m, 1);
  return m1 < p1 ? m1 / p1 : 2 - p1 / m1;
}

}  // namespace

void ScalePoints() {
  const TGrField& f = *Field;
  const int32_t h = CheckedSub(f.PlotBottom, f.PlotTop);
  const int32_t w = CheckedSub(f.PlotRight, f.PlotLeft);
  const int32_t span = CheckedMul(f.ScaleTop, 10);
  const double k = f.ScaleTop == 0 ? 1.0 : h / static_cast<double>(span);
  for (int32_t i = 0; i < w; ++i) {
    const int32_t p = LinePlus->Pts[i].y;
    const int32_t m = LineMinus->Pts[i].y;
    LineRatio->Pts[i].y = ClampRow((RoundHalfEven64(h * Ratio(p, m)) + 10) / 2);
    LinePlus->Pts[i].y = ValueRow(p, k);
    LineMinus->Pts[i].y = ValueRow(m, k);
  }
}
