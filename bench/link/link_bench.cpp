// Acquisition throughput, frame-to-log latency, the cost of an idle port, and
// a pulled plug: the time from the device's return to its first reading and
// the cost of waiting for it; on a pseudo-terminal linked as COM1.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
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

// COM1 on a line, opened by the acquisition with its program defaults.
struct TOpenLink {
  TOpenLink() { acq.SelectPort(1); }
  ~TOpenLink() { port.Close(); }
  TLine line;
  TComPort port;
  TAcquisition acq{port};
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
  TOpenLink link;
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
}
BENCHMARK(BM_IdlePortCpu)->Unit(benchmark::kSecond)->Iterations(1);

// The program's main thread in small: hand-overs served as they come, the
// lost line served at every 400 ms tick of the refresh loop. It wakes at
// least every sliceMs, for what the bench itself does on each turn.
class TMainLoop {
 public:
  TMainLoop(TAcquisition& acq, int sliceMs) : acq_(acq), sliceMs_(sliceMs) {}
  // Runs until done holds; every is called on each turn.
  void RunUntil(
      const std::function<bool()>& done, const std::function<void()>& every = [] {}) {
    while (!done()) {
      auto toTick = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick_ - Clock::now());
      WaitForJobs(static_cast<int>(std::clamp<int64_t>(toTick.count(), 0, sliceMs_)));
      RunPendingJobs();
      if (Clock::now() >= nextTick_) {
        nextTick_ += std::chrono::milliseconds(400);
        acq_.ServeLostLine();
      }
      every();
    }
  }

 private:
  TAcquisition& acq_;
  int sliceMs_;
  Clock::time_point nextTick_ = Clock::now();
};

double MsSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The plug pulled at a random moment and put back after a random 1 to 2 s,
// while the counter sends a reading every second on its own clock, as a real
// one does through an unplugged cable. Measured from the return: the port
// open again, and the first reading logged.
void BM_ReturnToFirstReading(benchmark::State& state) {
  TOpenLink link;
  TLine& line = link.line;
  TMainLoop loop(link.acq, 5);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> upMs(500, 1500);
  std::uniform_int_distribution<int> downMs(1000, 2000);
  const Clock::time_point counterStart = Clock::now();
  int64_t framesDue = 1;
  bool plugged = true;
  const auto counter = [&] {
    if (Clock::now() < counterStart + std::chrono::seconds(framesDue)) return;
    ++framesDue;
    if (plugged) line.SendFrame(static_cast<uint32_t>(framesDue));
  };
  std::vector<double> reopen, firstReading;
  for (auto _ : state) {
    const Clock::time_point up = Clock::now() + std::chrono::milliseconds(upMs(rng));
    loop.RunUntil([&] { return Clock::now() >= up; }, counter);
    line.Unplug();
    plugged = false;
    const Clock::time_point back = Clock::now() + std::chrono::milliseconds(downMs(rng));
    loop.RunUntil([&] { return Clock::now() >= back; }, counter);
    line.Plug();
    plugged = true;
    const Clock::time_point returned = Clock::now();
    const int32_t logged = FileRecCount(CounterFile);
    double opened = -1;
    loop.RunUntil([&] { return FileRecCount(CounterFile) > logged; },
                  [&] {
                    if (opened < 0 && link.port.Opened()) opened = MsSince(returned);
                    counter();
                  });
    reopen.push_back(opened);
    firstReading.push_back(MsSince(returned));
    state.SetIterationTime(firstReading.back() / 1000.0);
  }
  state.counters["reopen_median_ms"] = Median(reopen);
  state.counters["reopen_max_ms"] = *std::max_element(reopen.begin(), reopen.end());
  state.counters["first_reading_median_ms"] = Median(firstReading);
  state.counters["first_reading_max_ms"] =
      *std::max_element(firstReading.begin(), firstReading.end());
}
BENCHMARK(BM_ReturnToFirstReading)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// CPU while the plug is out and the line is tried again every 750 ms;
// descriptors and threads while out and once back, against the port open
// before (the bench's own terminal pair counted in all three).
void BM_PlugOutCpu(benchmark::State& state) {
  TOpenLink link;
  TLine& line = link.line;
  TComPort& port = link.port;
  TMainLoop loop(link.acq, 1000);
  // Measured with a reading handled, so the event thread is surely waiting.
  const auto reading = [&] {
    const int32_t logged = FileRecCount(CounterFile);
    line.SendFrame(1);
    loop.RunUntil([&] { return FileRecCount(CounterFile) > logged; });
  };
  reading();
  const int fdsOpen = OpenDescriptors();
  const int threadsOpen = ThreadCount();
  for (auto _ : state) {
    line.Unplug();
    loop.RunUntil([&] { return !port.Opened(); });
    double cpu0 = ProcessCpuMs();
    Clock::time_point start = Clock::now();
    loop.RunUntil([&] { return Clock::now() - start >= std::chrono::seconds(10); });
    state.counters["cpu_pct_of_core"] = 100.0 * (ProcessCpuMs() - cpu0) / MsSince(start);
    state.counters["fds_out_minus_open"] = OpenDescriptors() - fdsOpen;
    state.counters["threads_out_minus_open"] = ThreadCount() - threadsOpen;
    line.Plug();
    loop.RunUntil([&] { return port.Opened(); });
    reading();
    state.counters["fds_back_minus_open"] = OpenDescriptors() - fdsOpen;
    state.counters["threads_back_minus_open"] = ThreadCount() - threadsOpen;
  }
}
BENCHMARK(BM_PlugOutCpu)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
