// Start-up trim, averaged read and append of the counter log.
#include <benchmark/benchmark.h>

#include "store/ion_rec.h"
#include "store/store.h"
#include "temp_dir.h"

namespace {

void BM_StartupTrim(benchmark::State& state) {
  TempDir dir;
  InitStoreIn(dir.Path());
  for (auto _ : state) {
    state.PauseTiming();
    WriteSyntheticLog(CounterFile, 1000001);
    state.ResumeTiming();
    InitStoreIn(dir.Path());
  }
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
