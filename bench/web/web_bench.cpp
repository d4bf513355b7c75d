// The page's server side on a year of one station at one reading a second
// (31.5 million readings in 12 month logs): a chart of the whole year, of a
// week and of an hour at 1,500 columns, with the file cache warm and cold,
// and the list of 1,000 stations. The year is made once in the temp
// folder and kept for later runs; the summaries are made by the first,
// untimed query.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "collect/station_log.h"
#include "common/ole_date.h"
#include "platform/files.h"
#include "web/api.h"
#include "web/month_logs.h"
#include "web/queries.h"
#include "web/stations.h"

namespace {

namespace fs = std::filesystem;

constexpr int kYear = 2025;
constexpr int kColumns = 1500;
constexpr int64_t kDayMs = 86400000;

std::string YearFolder() {
  return (fs::temp_directory_path() / "velm-bench-web-year/").string();
}

void WriteMonth(const std::string& dir, int month, int64_t& seq) {
  const int64_t start = MonthStartMs(kYear, month);
  const int64_t end = month == 12 ? MonthStartMs(kYear + 1, 1) : MonthStartMs(kYear, month + 1);
  std::vector<TIonRec> recs;
  std::vector<int64_t> seqs;
  for (int64_t t = start; t < end; t += 1000, ++seq) {
    const auto i = static_cast<int32_t>(seq);
    recs.push_back({OleOfLocalMs(t), 1000 + (i * 7919) % 700, 900 + (i * 104729) % 500});
    seqs.push_back(seq);
  }
  const std::string base = dir + MonthLogName(recs.front());
  std::ofstream(base + ".dat", std::ios::binary)
      .write(reinterpret_cast<const char*>(recs.data()),
             static_cast<std::streamsize>(recs.size() * sizeof(TIonRec)));
  std::ofstream(base + ".seq", std::ios::binary)
      .write(reinterpret_cast<const char*>(seqs.data()),
             static_cast<std::streamsize>(seqs.size() * sizeof(int64_t)));
}

// FOLDER/lab-1 with the year; made when not there whole.
const std::string& StationDir() {
  static const std::string dir = [] {
    const std::string d = YearFolder() + "lab-1/";
    if (!FileExists(YearFolder() + "complete")) {
      fs::remove_all(YearFolder());
      EnsureDirectories(d);
      int64_t seq = 0;
      for (int month = 1; month <= 12; ++month) WriteMonth(d, month, seq);
      std::ofstream(YearFolder() + "complete") << "made by web_bench\n";
    }
    return d;
  }();
  return dir;
}

// Out of the file cache: the logs, their seqs and the summaries.
void DropFileCache(const std::string& dir) {
  for (const std::string& name : FileNamesIn(dir)) {
    const int fd = open((dir + name).c_str(), O_RDONLY);
    if (fd < 0) continue;
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
  }
}

void Chart(benchmark::State& state, int64_t from, int64_t to, bool cold) {
  const std::string& dir = StationDir();
  ColumnsOf(dir, from, to, kColumns);  // summaries made, untimed
  size_t bytes = 0;
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      DropFileCache(dir);
      state.ResumeTiming();
    }
    const std::string json = SeriesJson("lab-1", "+00:00", ColumnsOf(dir, from, to, kColumns));
    bytes = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}

const int64_t kYearStart = MonthStartMs(kYear, 1);
const int64_t kYearEnd = MonthStartMs(kYear + 1, 1);
const int64_t kJune = MonthStartMs(kYear, 6);

void BM_ChartYear(benchmark::State& state) {
  Chart(state, kYearStart, kYearEnd, state.range(0) != 0);
}
BENCHMARK(BM_ChartYear)->ArgName("cold")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ChartWeek(benchmark::State& state) {
  Chart(state, kJune, kJune + 7 * kDayMs, state.range(0) != 0);
}
BENCHMARK(BM_ChartWeek)->ArgName("cold")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ChartHour(benchmark::State& state) {
  Chart(state, kJune + kDayMs / 2, kJune + kDayMs / 2 + 3600000, state.range(0) != 0);
}
BENCHMARK(BM_ChartHour)->ArgName("cold")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// /api/stations of 1,000 stations with a day of readings a minute each.
void BM_StationList1000(benchmark::State& state) {
  const std::string folder = (fs::temp_directory_path() / "velm-bench-web-1000/").string();
  fs::remove_all(folder);
  const int64_t now = LocalMs(NowOle());
  for (int s = 0; s < 1000; ++s) {
    const std::string dir = folder + "station-" + std::to_string(s) + "/";
    EnsureDirectories(dir);
    std::vector<TIonRec> recs;
    for (int64_t t = now - kDayMs; t < now; t += 60000)
      recs.push_back({OleOfLocalMs(t), 1500, 1200});
    std::ofstream(dir + MonthLogName(recs.back()) + ".dat", std::ios::binary)
        .write(reinterpret_cast<const char*>(recs.data()),
               static_cast<std::streamsize>(recs.size() * sizeof(TIonRec)));
    std::ofstream(dir + "station.txt") << "status=online\nstatus_time=2026-12-17T20:01:02Z\n"
                                          "offset=+01:00\ngaps=0\nmissing=0\n";
  }
  TWebApi api(TWebConfig{}, folder);
  for (auto _ : state) {
    const TResponse r = api.Handle({"GET", "/api/stations", {}, "", false});
    benchmark::DoNotOptimize(r.Body.data());
  }
  fs::remove_all(folder);
}
BENCHMARK(BM_StationList1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
