/*
 * Works out which records lie under the plot and stores averaged points in the lines and in
 * Field's Points. Both loaders leave on a negative record count before anything is written;
 * otherwise LoadWindow centers the window on FilePos, trims it at the ends and reads the points.
 * AvgCount, PixStep and FilePos must be set in Field beforehand.
 */
#include "chart/window_load.h"

#include <algorithm>

#include "chart/gr_types.h"
#include "chart/rec_reader.h"
#include "common/checked.h"
#include "store/store.h"

namespace {

// The window arithmetic shared by both sources; base is added to every
// record index read from path.
void LoadWindow(const TFileInfo& info, const std::string& path, int32_t base) {
  TGrField& f = *Field;
  f.RecCount = info.Count;
  f.FirstRec = info.First;
  f.LastRec = info.Last;

  const int32_t w = CheckedSub(f.PlotRight, f.PlotLeft);
  const int32_t n = CheckedDiv(CheckedMul(w, f.AvgCount), f.PixStep);
  f.DataWidth = w;
  const int32_t start = CheckedSub(RoundHalfEven32(f.RecCount * f.FilePos), n / 2);
  // Points that start before the first record are skipped: start -25 with AvgCount 10 gives 3, the
  // point at record 5.
  f.FirstPoint = start < 0 ? CheckedSub(1, start / f.AvgCount) : 0;
  const int32_t end = CheckedAdd(start, n);
  if (end > f.RecCount) {
    // With 1000 records, start 700 and n 600, 300 columns at zoom 1:1 fall past the end and
    // DataWidth drops by 300.
    const int32_t past = CheckedMul(CheckedSub(end, f.RecCount), f.PixStep);
    f.DataWidth = CheckedSub(f.DataWidth, past / f.AvgCount);
  }
  f.WinStart = std::max(start, 0);
  f.WinFirst = ReadAvgRec(path, CheckedAdd(base, f.WinStart), 1);
  const int32_t covered = CheckedAdd(CheckedSub(n, CheckedMul(f.FirstPoint, f.AvgCount)), 1);
  f.WinCount = std::min(covered, CheckedSub(f.RecCount, f.WinStart));
  f.WinLast =
      ReadAvgRec(path, CheckedSub(CheckedAdd(CheckedAdd(base, f.WinStart), f.WinCount), 1), 1);

  // The loop fills DataWidth entries; the rest must not keep the previous load's records.
  f.Points.fill(TIonRec{});
  TRecReader reader(path);
  int32_t r = start;
  int32_t x = 0;
  for (int32_t i = 0; i < f.DataWidth; ++i) {
    const TIonRec rec = reader.ReadAvgRec(CheckedAdd(base, r), f.AvgCount);
    LinePlus->Pts[i] = TGrPoint{x, rec.Plus};
    LineMinus->Pts[i] = TGrPoint{x, rec.Minus};
    LineRatio->Pts[i].x = x;
    f.Points[i] = rec;
    r = CheckedAdd(r, f.AvgCount);
    x = CheckedAdd(x, f.PixStep);
  }
}

}  // namespace

bool LoadFileWindow(const std::string& FileName) {
  const TFileInfo info = GetFileInfo(FileName);
  if (info.Count < 0) return false;
  LoadWindow(info, FileName, 0);
  return true;
}

bool LoadCounterWindow() {
  const TFileInfo info = GetCounterInfo();
  if (info.Count < 0) return false;
  LoadWindow(info, InputFile, CounterBase);
  return true;
}
