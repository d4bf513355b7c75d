// Redraw of the widest plot from a 1,000,000-record log with 100 records per
// point, against the same picture drawn from one read of the window's
// records; and the selection export of the largest windows, 138,001 records
// (1380 points of 100) and 1,000,101 (10,000 points, as far as the chart's
// arrays reach), against writing the same bytes with one buffered write per
// record and per text line.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "chart/gr_types.h"
#include "chart/render.h"
#include "chart/scale.h"
#include "chart/selection_export.h"
#include "chart/surface.h"
#include "chart/view_params.h"
#include "chart/window_load.h"
#include "platform/files.h"
#include "store/store.h"
#include "temp_dir.h"

namespace {

constexpr int32_t kRecords = 1000000;
constexpr int32_t kLargestExport = 1000101;

std::vector<TIonRec> SyntheticLog(int32_t count) {
  std::vector<TIonRec> recs(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i)
    recs[static_cast<size_t>(i)] = TIonRec{45000.0 + i / 86400.0, 100 + (i * 7) % 90, 60 + i % 70};
  return recs;
}

class ChartSetup {
 public:
  ChartSetup() {
    InitStoreIn(dir_.Path());
    WriteRecs(LogFile(), SyntheticLog(kRecords));
    WriteRecs(ExportLogFile(), SyntheticLog(kLargestExport));
    // On disk before the first measurement, which would otherwise wait for
    // the write-back of the set-up.
    for (const std::string& path : {LogFile(), ExportLogFile()})
      OpenRegular(path, TFileAccess::Read).Flush();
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

  std::string LogFile() const { return dir_.Path() + "log.dat"; }
  std::string ExportLogFile() const { return dir_.Path() + "export.dat"; }
  // The chart of the render benchmarks.
  void ChartLog() {
    InputFile = LogFile();
    Field->FromFile = true;
  }
  // A window of count records from the start of the export log.
  void SelectWindow(int32_t count) {
    InputFile = ExportLogFile();
    Field->FromFile = true;
    Field->WinStart = 0;
    Field->WinCount = count;
  }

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
  OpenRegular(InputFile, TFileAccess::Read)
      .ReadAt(int64_t{start} * kRecSize, buf.data(), buf.size() * kRecSize);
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
  s.ChartLog();
  QImage im = NewChartSurface();
  for (auto _ : state) {
    RenderChart(im, s.bars);
    benchmark::DoNotOptimize(im.constBits());
  }
}

void BM_RenderChartFromMemory(benchmark::State& state) {
  ChartSetup& s = Setup();
  s.ChartLog();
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
  Setup().SelectWindow(static_cast<int32_t>(state.range(0)));
  for (auto _ : state) ExportSelection();
  state.counters["records"] = Field->WinCount;
}

// The bytes of one export, written again with one buffered write per record
// and per text line, to the same two files.
void BM_WriteSameBytesBuffered(benchmark::State& state) {
  Setup().SelectWindow(static_cast<int32_t>(state.range(0)));
  ExportSelection();
  const std::string sel = ReadBytes(SelFile);
  const std::string txt = ReadBytes(TxtFile);
  std::vector<std::string> lines;
  for (size_t at = 0, end = 0; at < txt.size(); at = end + 1) {
    end = txt.find('\n', at);
    lines.push_back(txt.substr(at, end + 1 - at));
  }
  std::vector<char> selBuf(kExportBufSize);
  std::vector<char> txtBuf(kExportBufSize);
  for (auto _ : state) {
    std::FILE* fsel = std::fopen(SelFile.c_str(), "wb");
    std::FILE* ftxt = std::fopen(TxtFile.c_str(), "wb");
    if (!fsel || !ftxt) {
      state.SkipWithError("cannot create the targets");
      break;
    }
    std::setvbuf(fsel, selBuf.data(), _IOFBF, selBuf.size());
    std::setvbuf(ftxt, txtBuf.data(), _IOFBF, txtBuf.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      std::fwrite(sel.data() + i * kRecSize, kRecSize, 1, fsel);
      std::fwrite(lines[i].data(), lines[i].size(), 1, ftxt);
    }
    std::fclose(fsel);
    std::fclose(ftxt);
  }
  state.counters["records"] = static_cast<double>(lines.size());
}

BENCHMARK(BM_RenderChartFromFile)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_RenderChartFromMemory)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);
// Both window sizes, each export timed whole.
void ExportWindows(benchmark::internal::Benchmark* b) {
  b->Arg(138001)
      ->Arg(kLargestExport)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(5)
      ->ReportAggregatesOnly(true);
}
BENCHMARK(BM_ExportSelection)->Apply(ExportWindows);
BENCHMARK(BM_WriteSameBytesBuffered)->Apply(ExportWindows);

}  // namespace

BENCHMARK_MAIN();
