/*
 * Maps a mouse position to a charted point and formats its values; positions left of kImLeft or
 * above kImTop give a default TReadout.
 */
#include "chart/readout.h"

#include "chart/gr_types.h"
#include "chart/surface.h"
#include "common/checked.h"

namespace {

constexpr char kNoData[] = "No data";

TReadout Values(const TIonRec& rec, const TFormatSettings& fs) {
  TReadout r;
  r.eplus = FloatToStrGeneral(rec.Plus / 100.0, fs);
  r.eminus = FloatToStrGeneral(rec.Minus / 100.0, fs);
  // Testing Minus first keeps zero out of the divisor.
  r.eprocent =
      rec.Minus < 1 ? "INF" : FloatToStrFixed2(static_cast<double>(rec.Plus) / rec.Minus, fs);
  r.eDate = DateText(rec.Time, fs);
  r.etime = TimeText(rec.Time, fs);
  return r;
}

}  // namespace

TReadout PointReadout(int32_t X, int32_t Y, const TFormatSettings& fs) {
  if (X < kImLeft || Y < kImTop) return TReadout{};
  const int32_t i = CheckedDiv(X - kImLeft, Field->PixStep);
  const bool inArray = i <= kMaxPointIndex;
  TReadout r;
  // The upper bound is tested before Points is indexed, and Time 0 marks an empty point. With
  // PixStep 4, X = kImLeft + 11 gives i = 2.
  if (!inArray || i < Field->FirstPoint || Field->Points[i].Time == 0)
    r.eDate = kNoData;
  else
    r = Values(Field->Points[i], fs);
  r.Cursor = crCross;
  r.Changed = true;
  return r;
}
