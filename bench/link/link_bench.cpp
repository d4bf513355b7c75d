// Acquisition throughput, frame-to-log latency and the cost of an idle port,
// on a pseudo-terminal linked as COM1.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "link/acquisition.h"
#include "platform/main_sync.h"
#include "platform/win_serial.h"
#include "pty_port.h"
#include "store/ion_rec.h"
#include "store/store.h"

namespace {

using Clock = std::chrono::steady_clock;

// A pseudo-terminal as ports/COM1 in a fresh folder that holds the store.
class TLine : public TPtyPort {
 public:
  TLine() { InitStoreIn(Dir()); }
  void SendFrame(uint32_t plus) {
    Send({static_cast<uint8_t>(plus), static_cast<uint8_t>(plus >> 8), 0, 0, 7, 0, 0, 0, 0, 0, 0,
          0});
  }
};

// Readings through ComPortRxChar, DecodeFrame and AppendCounterRec, called
// in the main thread; the frames are put on the line in batches beforehand,
// so the terminal's own delivery stays out of the figure.
void BM_ReadingsInProcess(benchmark::State& state) {
  constexpr int kBatch = 256;  // 3072 bytes: within the terminal's input buffer
  TLine line;
  TComPort port;
  uint32_t ms = 0;
  TAcquisitionHooks hooks;
  hooks.Clock = [&ms] { return ms += 1000; };
  TAcquisition acq(port, hooks);
  acq.SelectPort(1);
  port.OnRxChar = nullptr;  // the event thread stays out of the measurement
  int queued = 0;
  for (auto _ : state) {
    if (queued == 0) {
      state.PauseTiming();
      for (int i = 0; i < kBatch; ++i) line.SendFrame(static_cast<uint32_t>(i));
      while (port.BytesWaiting() < kBatch * kFrameSize) {
      }
      queued = kBatch;
      state.ResumeTiming();
    }
    acq.ComPortRxChar(port, kFrameSize);
    --queued;
  }
  port.Close();
  if (FileRecCount(CounterFile) != static_cast<int32_t>(state.iterations())) {
    state.SkipWithError("a reading was lost");
  }
  state.counters["readings_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadingsInProcess)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

// From the last byte written on the line to the record in the log, through
// the event thread and the hand-over, as the program runs it.
void BM_FrameToLogLatency(benchmark::State& state) {
  TLine line;
  TComPort port;
  uint32_t ms = 0;
  Clock::time_point logged;
  TAcquisitionHooks hooks;
  hooks.Clock = [&ms] { return ms += 1000; };
  hooks.AppendRec = [&logged](const TIonRec& r) {
    AppendCounterRec(r);
    logged = Clock::now();
  };
  TAcquisition acq(port, hooks);
  acq.SelectPort(1);
  std::vector<double> samples;
  int32_t count = 0;
  for (auto _ : state) {
    Clock::time_point sent = Clock::now();
    line.SendFrame(1);
    ++count;
    while (FileRecCount(CounterFile) < count) {
      WaitForJobs(100);
      RunPendingJobs();
    }
    double latency = std::chrono::duration<double>(logged - sent).count();
    samples.push_back(latency * 1000.0);
    state.SetIterationTime(latency);
  }
  port.Close();
  std::sort(samples.begin(), samples.end());
  state.counters["median_ms"] = samples[samples.size() / 2];
  state.counters["max_ms"] = samples.back();
}
BENCHMARK(BM_FrameToLogLatency)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(100);

// CPU used while a port is open and the line is quiet.
void BM_IdlePortCpu(benchmark::State& state) {
  TLine line;
  TComPort port;
  TAcquisition acq(port);
  acq.SelectPort(1);
  for (auto _ : state) {
    double cpu0 = ProcessCpuMs();
    Clock::time_point start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(3)) {
      WaitForJobs(100);
      RunPendingJobs();
    }
    double wallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    state.counters["cpu_pct_of_core"] = 100.0 * (ProcessCpuMs() - cpu0) / wallMs;
  }
  port.Close();
}
BENCHMARK(BM_IdlePortCpu)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
