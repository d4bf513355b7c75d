// The whole program: time from start to the first chart with data, peak
// memory with a 1,000,000-record log charted, and the CPU it takes to follow
// a counter that reads once a second with every series shown.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "chart/gr_types.h"
#include "process.h"
#include "store/ion_rec.h"
#include "store/store.h"
#include "temp_dir.h"
#include "ui/dialogs.h"
#include "ui/graf.h"
#include "ui/program.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kShowSeries = 2 + 4 + 8;
constexpr int32_t kShowGrids = 16 + 32;
constexpr int32_t kCounterSource = 64;
constexpr int32_t kFileSource = 128;
constexpr int32_t kTextInfo = 256;

void WriteCfg(const std::string& path, const TCfgRec& cfg) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(&cfg), sizeof cfg);
}

// The settings of a 1200 x 700 main window with the scroll bars at their
// design places but for the zoom.
TCfgRec BaseCfg(int32_t flags, int32_t sbLPos) {
  TCfgRec cfg{};
  cfg.FormWidth = 1200;
  cfg.FormHeight = 700;
  cfg.sbLPos = sbLPos;
  cfg.sbrPos = 10000;
  cfg.sbTPos = 980;
  cfg.sbbPos = 99;
  cfg.Flags = flags;
  return cfg;
}

// A program folder holding a copy of the program and its counter log.
class TProgramDir {
 public:
  explicit TProgramDir(int32_t logRecords) {
    std::filesystem::copy_file(VELM_EXE, Path() + "velm");
    std::filesystem::create_directories(Path() + "DATA");
    WriteSyntheticLog(Path() + "DATA/Ions.dat", logRecords);
  }
  std::string Path() const { return dir_.Path(); }

 private:
  TempDir dir_;
};

// Ends a child with SIGTERM and returns its resource use.
rusage Stop(pid_t pid) {
  kill(pid, SIGTERM);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  return usage;
}

double CpuSeconds(const rusage& u) {
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU time so far of a running child, from /proc/PID/stat (fields 14 and 15).
double RunningCpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string field;
  for (int i = 0; i < 13; ++i) stat >> field;
  long utime = 0;
  long stime = 0;
  stat >> utime >> stime;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// In this process: from the creation of the windows to the end of the
// first tick's redraw of a 1,000,000-record log.
void BM_StartToFirstChart(benchmark::State& state) {
  TProgramDir dir(1000000);
  WriteCfg(dir.Path() + "velm.cfg", BaseCfg(kShowSeries | kFileSource, 100));
  for (auto _ : state) {
    InitStoreIn(dir.Path());
    TQtDialogs dialogs;
    const Clock::time_point start = Clock::now();
    CreateWindows(dialogs);
    Form1->show();
    while (Form1->RenderCount() < 2) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    state.counters["records_charted"] = Field->RecCount;
    DestroyWindows();
    Cfg = TCfgRec{};
  }
}
BENCHMARK(BM_StartToFirstChart)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// The built program, charting a 1,000,000-record log for five seconds.
void BM_PeakMemoryMillionRecords(benchmark::State& state) {
  TProgramDir dir(1000000);
  for (auto _ : state) {
    WriteCfg(dir.Path() + "velm.cfg", BaseCfg(kShowSeries | kShowGrids | kFileSource, 100));
    const pid_t pid = Spawn({dir.Path() + "velm"}, dir.Path());
    if (pid <= 0) {
      state.SkipWithError("the program did not start");
      return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(5));
    state.counters["peak_rss_mb"] = Stop(pid).ru_maxrss / 1024.0;
  }
}
BENCHMARK(BM_PeakMemoryMillionRecords)->Unit(benchmark::kSecond)->Iterations(1);

// The built program following velm-sim for 30 seconds, after 5 to settle.
void BM_CpuFollowingCounter(benchmark::State& state) {
  TProgramDir dir(0);
  for (auto _ : state) {
    TCfgRec cfg = BaseCfg(kShowSeries | kShowGrids | kCounterSource | kTextInfo, -4);
    cfg.PortNum = 1;
    cfg.MonVisible = 1;
    WriteCfg(dir.Path() + "velm.cfg", cfg);
    const pid_t sim = Spawn({VELM_SIM_EXE, "--dir", dir.Path()}, dir.Path());
    while (!std::filesystem::exists(dir.Path() + "ports/COM1"))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const pid_t pid = Spawn({dir.Path() + "velm"}, dir.Path());
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double cpuBefore = RunningCpuSeconds(pid);
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(30));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const rusage usage = Stop(pid);
    Stop(sim);
    state.counters["cpu_pct_of_core"] = 100.0 * (CpuSeconds(usage) - cpuBefore) / wall;
    state.counters["readings"] = FileRecCount(dir.Path() + "DATA/Ions.dat");
  }
}
BENCHMARK(BM_CpuFollowingCounter)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
