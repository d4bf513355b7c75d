// Start-up trim with its archive beside the trim alone; averaged read and
// append of the counter log.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "store/ion_rec.h"
#include "store/store.h"
#include "temp_dir.h"

namespace {

// Times trim on a fresh DATA folder holding only a counter log of 1,000,001
// records, each time.
template <typename F>
void TimeTrim(benchmark::State& state, F trim) {
  TempDir dir;
  InitStoreIn(dir.Path());
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(DataDir);
    std::filesystem::create_directory(DataDir);
    WriteSyntheticLog(CounterFile, 1000001);
    state.ResumeTiming();
    trim(dir.Path());
  }
}

// The trim alone: the newest 800,000 records replace the log.
void BM_KeepFileTail(benchmark::State& state) {
  TimeTrim(state,
           [](const std::string&) { KeepFileTail(CounterFile, int64_t{200001} * kRecSize); });
}
BENCHMARK(BM_KeepFileTail)->Unit(benchmark::kMillisecond)->Iterations(10);

// The start-up trim as it runs: the oldest 200,001 records to an archive,
// then the trim.
void BM_StartupTrim(benchmark::State& state) {
  TimeTrim(state, [](const std::string& folder) { InitStoreIn(folder); });
}
BENCHMARK(BM_StartupTrim)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ReadAvgRec100(benchmark::State& state) {
  TempDir dir;
  const std::string path = dir.Path() + "log.dat";
  WriteSyntheticLog(path, 100000);
  int32_t index = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ReadAvgRec(path, index, 100));
    index = (index + 100) % 99900;
  }
}
BENCHMARK(BM_ReadAvgRec100)->Unit(benchmark::kMicrosecond);

void BM_AppendCounterRec(benchmark::State& state) {
  TempDir dir;
  InitStoreIn(dir.Path());
  int32_t i = 0;
  for (auto _ : state) AppendCounterRec(SyntheticRec(i++));
}
BENCHMARK(BM_AppendCounterRec)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
