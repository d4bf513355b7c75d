// Publishing against a local Mosquitto over TLS: how fast a backlog goes
// out, whether its size costs memory, and the CPU of publishing live.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "broker.h"
#include "net/outbox.h"
#include "net/publisher.h"
#include "platform/files.h"
#include "temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Takes the resident set size in kB from the VmRSS line: stol skips the padding after the colon
// and stops at the unit. Gives -1 if there is no such line.
long RssKb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// User plus system time of all threads of this process, so work on background threads counts;
// child processes do not.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Appends the records numbered from up to but not including to, gathered in memory first so that
// they go out in one WriteAll.
void Append(const std::string& log, int32_t from, int32_t to) {
  std::string bytes;
  for (int32_t i = from; i < to; ++i) {
    const TIonRec r = SyntheticRec(i);
    bytes.append(reinterpret_cast<const char*>(&r), sizeof r);
  }
  const TFile f = OpenRegular(log, TFileAccess::Append);
  f.WriteAll(bytes.data(), bytes.size());
}

// A broker of the benchmark's own and a DATA folder with an empty log.
struct TPublishBench {
  TBroker Broker;
  TempDir Dir;
  // Initialized from Dir, so it must stay declared after it.
  std::string Data = Dir.Path() + "DATA";

  // On false the state is already marked as skipped, and the caller has only to return.
  bool Start(benchmark::State& state) {
    EnsureDirectory(Data);
    WriteSyntheticLog(Data + "/Ions.dat", 0);
    if (Broker.Start()) return true;
    state.SkipWithError("Mosquitto did not start");
    return false;
  }
};

// A backlog of state.range(0) readings, logged while publishing was away.
void BM_BacklogOverTls(benchmark::State& state) {
  const auto backlog = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    TPublishBench b;
    if (!b.Start(state)) return;
    const std::string& data = b.Data;
    const TBroker& broker = b.Broker;
    // Opened while the log is still empty; the temporary is gone before the backlog is appended
    // and the publisher starts.
    TOutbox(data).Open();
    Append(data + "/Ions.dat", 0, backlog);
    const long rssBefore = RssKb();
    long rssPeak = rssBefore;
    // Started before the publisher exists, so connecting is part of the measured time.
    const Clock::time_point start = Clock::now();
    TPublisher publisher(data, StationSettings(broker, "bench"));
    while (publisher.Status().State != TPublishStatus::psConnected ||
           publisher.Status().Waiting != 0) {
      // Sampled about every 5 ms, so a shorter peak can be missed.
      rssPeak = std::max(rssPeak, RssKb());
      std::this_thread::sleep_for(5ms);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    state.counters["readings_per_s"] = backlog / seconds;
    state.counters["rss_growth_kb"] = static_cast<double>(rssPeak - rssBefore);
  }
  state.SetItemsProcessed(state.iterations() * backlog);
}
// At one reading a second these are 2.4 hours and 24 hours; memory growth can be compared across
// the tenfold step.
BENCHMARK(BM_BacklogOverTls)
    ->Arg(8640)
    ->Arg(86400)
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(1);

// One reading a second for 30 seconds, as a counter delivers them.
void BM_CpuPublishingLive(benchmark::State& state) {
  for (auto _ : state) {
    TPublishBench b;
    if (!b.Start(state)) return;
    const std::string& data = b.Data;
    const TBroker& broker = b.Broker;
    TPublisher publisher(data, StationSettings(broker, "bench"));
    // Connected before the first CPU figure is taken, which keeps the cost of connecting out of
    // it.
    while (publisher.Status().State != TPublishStatus::psConnected)
      std::this_thread::sleep_for(10ms);
    const double cpuBefore = CpuSeconds();
    const Clock::time_point start = Clock::now();
    for (int32_t i = 0; i < 30; ++i) {
      Append(data + "/Ions.dat", i, i + 1);
      publisher.Logged(SyntheticRec(i));
      // Deadlines count from start, so the time spent appending does not add up; the last one, i =
      // 29, ends at 30 s.
      std::this_thread::sleep_until(start + std::chrono::seconds(i + 1));
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    // For example, 0.3 CPU seconds over 30 s give 1 percent; the bench's own appends are included.
    state.counters["cpu_pct_of_core"] = 100.0 * (CpuSeconds() - cpuBefore) / wall;
    state.counters["waiting_at_end"] = static_cast<double>(publisher.Status().Waiting);
  }
}
BENCHMARK(BM_CpuPublishingLive)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
