// Redraw of the widest plot from a 1,000,000-record log with 100 records per
// point, against the same picture drawn from one read of the window's
// records; and the selection export of that window (138,001 records).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "chart/gr_types.h"
#include "chart/render.h"
#include "chart/scale.h"
#include "chart/selection_export.h"
#include "chart/surface.h"
#include "chart/view_params.h"
#include "chart/window_load.h"
#include "store/file_io.h"
#include "store/store.h"
#include "temp_dir.h"

namespace {

constexpr int32_t kRecords = 1000000;

class ChartSetup {
 public:
  ChartSetup() {
    InitStoreIn(dir_.Path());
    InputFile = dir_.Path() + "log.dat";
    std::vector<TIonRec> recs(kRecords);
    for (int32_t i = 0; i < kRecords; ++i)
      recs[static_cast<size_t>(i)] =
          TIonRec{45000.0 + i / 86400.0, 100 + (i * 7) % 90, 60 + i % 70};
    WriteRecs(InputFile, recs);
    CreateChartObjects();
    Field->PlotLeft = 2;
    Field->PlotTop = 2;
    Field->PlotRight = 1382;  // W = 1380, the widest the surface allows
    Field->PlotBottom = 1000;
    Field->FromFile = true;
    Field->HorzGrid = Field->VertGrid = true;
    LinePlus->Visible = LineMinus->Visible = LineRatio->Visible = true;
    LinePlus->Color = clRed;
    LineMinus->Color = clBlue;
    LineRatio->Color = clRatio;
    bars.sbL.Position = 100;  // 100 records per point
    bars.sbr.Position = 5000;
    SelFile = dir_.Path() + "sel.dat";
    TxtFile = dir_.Path() + "sel.txt";
  }
  ~ChartSetup() { FreeChartObjects(); }

  TScrollBars bars;

 private:
  TempDir dir_;
};

ChartSetup& Setup() {
  static ChartSetup setup;
  return setup;
}

// Steps 1 to 7 of the redraw with the points averaged from one read of the
// window's records (the window lies wholly inside the log here).
void RenderFromMemory(QImage& im, const TScrollBars& bars, std::vector<TIonRec>& buf) {
  SetViewParams(bars);
  TChartCanvas(im).Rectangle(0, 0, im.width(), im.height());
  DrawFrameAndGrid(*Field, im);
  const TFileInfo info = GetFileInfo(InputFile);
  TGrField& f = *Field;
  const int32_t w = f.PlotRight - f.PlotLeft;
  const int32_t n = w * f.AvgCount;
  const int32_t start = static_cast<int32_t>(std::nearbyint(info.Count * f.FilePos)) - n / 2;
  buf.resize(static_cast<size_t>(n));
  OpenRegular(InputFile, 0).ReadAt(int64_t{start} * kRecSize, buf.data(), buf.size() * kRecSize);
  f.DataWidth = w;
  f.FirstPoint = 0;
  for (int32_t i = 0; i < w; ++i) {
    TIonRec rec;
    int32_t plus = 0;
    int32_t minus = 0;
    for (int32_t k = 0; k < f.AvgCount; ++k) {
      const TIonRec& r = buf[static_cast<size_t>(i * f.AvgCount + k)];
      rec.Time = r.Time;
      plus += r.Plus;
      minus += r.Minus;
    }
    rec.Plus = plus / f.AvgCount;
    rec.Minus = minus / f.AvgCount;
    f.Points[i] = rec;
    LinePlus->Pts[i] = TGrPoint{i, rec.Plus};
    LineMinus->Pts[i] = TGrPoint{i, rec.Minus};
    LineRatio->Pts[i].x = i;
  }
  ScalePoints();
  for (const TGrLine* line : {LinePlus.get(), LineMinus.get(), LineRatio.get()})
    DrawLine(*line, im);
}

void BM_RenderChartFromFile(benchmark::State& state) {
  ChartSetup& s = Setup();
  QImage im = NewChartSurface();
  for (auto _ : state) {
    RenderChart(im, s.bars);
    benchmark::DoNotOptimize(im.constBits());
  }
}

void BM_RenderChartFromMemory(benchmark::State& state) {
  ChartSetup& s = Setup();
  QImage im = NewChartSurface();
  QImage reference = NewChartSurface();
  RenderChart(reference, s.bars);
  std::vector<TIonRec> buf;
  RenderFromMemory(im, s.bars, buf);
  if (im != reference) state.SkipWithError("the baseline draws a different picture");
  for (auto _ : state) {
    RenderFromMemory(im, s.bars, buf);
    benchmark::DoNotOptimize(im.constBits());
  }
}

void BM_ExportSelection(benchmark::State& state) {
  ChartSetup& s = Setup();
  QImage im = NewChartSurface();
  RenderChart(im, s.bars);
  for (auto _ : state) ExportSelection();
  state.counters["records"] = Field->WinCount;
}

BENCHMARK(BM_RenderChartFromFile)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_RenderChartFromMemory)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ExportSelection)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
