/*
 * Turns scroll bar positions into the zoom, file position and scale held in Field, and then builds
 * the label texts from them, so ScaleTop is set before ScaleOffset, which is a share of it, and
 * both before GridStep reads them.
 */
#include "chart/view_params.h"

#include "chart/gr_types.h"
#include "chart/lang.h"
#include "common/checked.h"

namespace {

// The full scale rises in four stretches, coarser towards the top of the bar.
int32_t FullScale(int32_t v) {
  if (v <= 200) return v;
  if (v <= 400) return CheckedAdd(CheckedMul(v - 200, 10), 200);
  if (v <= 800) return CheckedAdd(CheckedMul(v - 400, 100), 2200);
  return CheckedAdd(CheckedMul(CheckedSub(v, 800), 1000), 4000);
}

void SetZoom(int32_t p) {
  // One of the two is 1: position 5 averages 5 records per pixel, position -2 puts records 3
  // pixels apart.
  if (p >= 1) {
    Field->PixStep = 1;
    Field->AvgCount = p;
  } else {
    Field->PixStep = CheckedSub(1, p);
    Field->AvgCount = 1;
  }
}

}  // namespace

double GridStep() {
  return (Field->ScaleTop - Field->ScaleOffset / 10.0) / 100;
}

TChartLabels SetViewParams(const TScrollBars& bars, const TFormatSettings& fs) {
  TGrField& f = *Field;
  SetZoom(bars.sbL.Position);
  f.FilePos = static_cast<double>(bars.sbr.Position) / bars.sbr.Max;
  // The bar runs backwards: Max 1000 and position 980 give 21, shown as 2.1.
  f.ScaleTop = FullScale(CheckedAdd(CheckedSub(bars.sbT.Max, bars.sbT.Position), 1));
  const int32_t product = CheckedMul(f.ScaleTop, CheckedSub(bars.sbb.Max, bars.sbb.Position));
  f.ScaleOffset = RoundHalfEven32(product / 100.0);

  TChartLabels t;
  t.etop = TopCaption + FloatToStrGeneral(f.ScaleTop / 10.0, fs) + UnitCaption;
  t.ebottom = OffsetCaption + FloatToStrGeneral(f.ScaleOffset / 1000.0, fs) + UnitCaption;
  t.sbbHint = t.ebottom;
  t.eleft = ScaleCaption + std::to_string(f.PixStep) + ":" + std::to_string(f.AvgCount);
  t.eright = CenterCaption + FloatToStrGeneral(f.FilePos * 100, fs);
  if (f.HorzGrid) t.lVert = FloatToStrGeneral(GridStep(), fs) + " th/grid";
  t.sbTHint = t.etop + "\n" + t.lVert;
  return t;
}
