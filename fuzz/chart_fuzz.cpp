// A whole redraw, point readouts and the selection export on any log file,
// with any scroll positions, plot geometry, averaging and switches. As in
// the program, a step stopped by a run-time error leaves the chart as it is
// and the next step works on that.
#include <fuzzer/FuzzedDataProvider.h>

#include <QGuiApplication>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "chart/gr_types.h"
#include "chart/picture.h"
#include "chart/readout.h"
#include "chart/render.h"
#include "chart/selection_export.h"
#include "chart/surface.h"
#include "common/messages.h"
#include "fuzz_check.h"
#include "store/store.h"
#include "temp_dir.h"

namespace {

constexpr int32_t kMaxPlotWidth = 10001;
constexpr int32_t kMaxLine = 1004;
const TFormatSettings kFormat{',', "%d.%m.%Y", "%H:%M:%S"};
const QSize kScreens(3840, 2160);

QImage* surface = nullptr;

struct TChartInput {
  TScrollBars bars;
  int32_t plotWidth = 0;
  int32_t plotHeight = 0;
  uint16_t switches = 0;
};

TChartInput TakeChartInput(FuzzedDataProvider& in) {
  TChartInput c;
  for (TScrollPos* bar : {&c.bars.sbL, &c.bars.sbr, &c.bars.sbT, &c.bars.sbb})
    bar->Position = in.ConsumeIntegralInRange(bar->Min, bar->Max);
  c.plotWidth = in.ConsumeIntegralInRange(0, kMaxPlotWidth);
  c.plotHeight = in.ConsumeIntegralInRange(0, kMaxPlotWidth);
  c.switches = in.ConsumeIntegral<uint16_t>();
  return c;
}

void ApplyChartInput(const TChartInput& c) {
  *Field = TGrField{};
  for (TGrLine* line : {LinePlus.get(), LineMinus.get(), LineRatio.get()}) *line = TGrLine{};
  LinePlus->Color = clRed;
  LineMinus->Color = clBlue;
  LineRatio->Color = clRatio;
  Field->PlotLeft = 2;
  Field->PlotTop = 2;
  Field->PlotRight = 2 + c.plotWidth;
  Field->PlotBottom = 2 + c.plotHeight;
  const auto on = [&](int bit) { return (c.switches >> bit & 1) != 0; };
  Field->VertGrid = on(0);
  Field->HorzGrid = on(1);
  Field->TextInfo = on(2);
  Field->FromFile = on(3);
  Field->FromCounter = on(4);
  LinePlus->Visible = on(5);
  LineMinus->Visible = on(6);
  LineRatio->Visible = on(7);
}

void CheckReadout(int32_t x, int32_t y) {
  TReadout r;
  if (!CompletesOrStops([&] { r = PointReadout(x, y, kFormat); })) return;
  if (x < kImLeft || y < kImTop) {
    FUZZ_CHECK(!r.Changed && r.Cursor == crArrow);
    return;
  }
  FUZZ_CHECK(r.Changed && r.Cursor == crCross);
  if (r.eDate == "No data") {
    FUZZ_CHECK(r.eplus.empty() && r.eminus.empty() && r.eprocent.empty() && r.etime.empty());
    return;
  }
  const int32_t i = (x - kImLeft) / Field->PixStep;
  FUZZ_CHECK(i >= Field->FirstPoint && i <= kMaxPointIndex && Field->Points[i].Time != 0);
  FUZZ_CHECK((r.eprocent == "INF") == (Field->Points[i].Minus < 1));
}

// The selection file holds the window's records as they lie in the input
// (zero records past its end), and the text one line per record.
void CheckExport(const std::string& content) {
  if (!CompletesOrStops([] { ExportSelection(kFormat); })) return;
  const int64_t count = std::max(Field->WinCount, 0);
  const int64_t first = Field->FromFile ? Field->WinStart : int64_t{Field->WinStart} + CounterBase;
  const std::string sel = ReadBytes(SelFile);
  FUZZ_CHECK(static_cast<int64_t>(sel.size()) == count * kRecSize);
  for (int64_t i = 0; i < count; ++i) {
    std::string expected(kRecSize, '\0');
    const int64_t at = (first + i) * kRecSize;
    if (at >= 0 && at + kRecSize <= static_cast<int64_t>(content.size()))
      expected = content.substr(static_cast<size_t>(at), kRecSize);
    FUZZ_CHECK(sel.compare(static_cast<size_t>(i * kRecSize), kRecSize, expected) == 0);
  }
  const std::string txt = ReadBytes(TxtFile);
  FUZZ_CHECK(std::count(txt.begin(), txt.end(), '\n') == count);
  FUZZ_CHECK(txt.empty() || txt.back() == '\n');
  for (size_t from = 0, lf; (lf = txt.find('\n', from)) != std::string::npos; from = lf + 1) {
    FUZZ_CHECK(static_cast<int64_t>(lf - from) < kMaxLine);
    FUZZ_CHECK(std::count(txt.begin() + from, txt.begin() + lf, '\t') == 3);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  new QGuiApplication(*argc, *argv);  // lives until the process ends
  static const TempDir dir;
  InitStoreIn(dir.Path());
  SelFile = dir.Path() + "sel.dat";
  TxtFile = dir.Path() + "sel.txt";
  SetMessageHandler([](const std::string&) {});
  surface = new QImage(NewChartSurface());
  CreateChartObjects();
  return 0;
}

// The trailing bytes give the chart's settings, CounterBase and the mouse
// positions; the rest is the log, charted as a file or as the counter log.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const TChartInput chart = TakeChartInput(in);
  CounterBase = in.ConsumeIntegralInRange(0, 1 << 16);
  int32_t mouse[4][2];
  for (auto& m : mouse) {
    m[0] = in.ConsumeIntegralInRange(0, kImLeft + 10 * kMaxPlotWidth + 10);
    m[1] = in.ConsumeIntegralInRange(0, 2 * kImTop);
  }
  const std::string content = in.ConsumeRemainingBytesAsString();
  WriteBytes(CounterFile, content);
  InputFile = CounterFile;

  ApplyChartInput(chart);
  // The surface follows the plot as in the main window, here on a 4K screen.
  ResizeChartSurface(*surface, ChartSurfaceSize(Field->PlotRight, Field->PlotBottom,
                                                LocaleLegendWidth(kFormat), kScreens));
  CompletesOrStops([&] { RenderChart(*surface, chart.bars, kFormat); });
  for (const auto& m : mouse) CheckReadout(m[0], m[1]);
  CheckExport(content);
  return 0;
}
