// The log-file operations on any file content: count, averaged read,
// information and counter information. The chart's read-ahead reader must
// give exactly the results of the averaged read, errors included.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "chart/rec_reader.h"
#include "fuzz_check.h"
#include "store/ion_rec.h"
#include "store/store.h"
#include "temp_dir.h"

namespace {

// The record at index of the raw content, or nothing past its end.
std::optional<TIonRec> RawRec(const std::string& content, int64_t index) {
  if (index < 0 || (index + 1) * kRecSize > static_cast<int64_t>(content.size())) return {};
  TIonRec r;
  std::memcpy(&r, content.data() + index * kRecSize, sizeof r);
  return r;
}

bool Same(const TIonRec& a, const TIonRec& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool SameAsRaw(const TIonRec& r, const std::string& content, int64_t index) {
  return Same(r, RawRec(content, index).value_or(TIonRec{}));
}

// Checks one averaged read against the raw records and the chart's reader.
void CheckRead(const std::string& content, TRecReader& reader, int32_t index, int32_t n) {
  TIonRec viaStore;
  TIonRec viaReader;
  const bool storeDone = CompletesOrStops([&] { viaStore = ReadAvgRec(CounterFile, index, n); });
  const bool readerDone = CompletesOrStops([&] { viaReader = reader.ReadAvgRec(index, n); });
  FUZZ_CHECK(storeDone == readerDone);
  if (!storeDone) return;
  FUZZ_CHECK(Same(viaStore, viaReader));
  const int64_t whole = static_cast<int64_t>(content.size()) / kRecSize;
  const int64_t k =
      index < 0 || n <= 0 ? 0 : std::clamp<int64_t>(whole - index, 0, std::min(n, kRecBufLen));
  if (k == 0) {
    FUZZ_CHECK(Same(viaStore, TIonRec{}));
    return;
  }
  // The Time of the last record read; the means lie within the values read.
  FUZZ_CHECK(std::memcmp(&viaStore.Time, &RawRec(content, index + k - 1)->Time, 8) == 0);
  int32_t lo = INT32_MAX;
  int32_t hi = INT32_MIN;
  for (int64_t i = index; i < index + k; ++i) {
    const TIonRec r = *RawRec(content, i);
    lo = std::min({lo, r.Plus, r.Minus});
    hi = std::max({hi, r.Plus, r.Minus});
  }
  FUZZ_CHECK(viaStore.Plus >= lo && viaStore.Plus <= hi);
  FUZZ_CHECK(viaStore.Minus >= lo && viaStore.Minus <= hi);
}

void CheckInfo(const std::string& content) {
  const int64_t size = static_cast<int64_t>(content.size());
  const int32_t count = FileRecCount(CounterFile);
  FUZZ_CHECK(count == (size % kRecSize == 0 ? size / kRecSize : 0));
  const TFileInfo file = GetFileInfo(CounterFile);
  FUZZ_CHECK(file.Count == (count > 0 ? count : -1));
  if (count > 0) {
    FUZZ_CHECK(SameAsRaw(file.First, content, 0));
    FUZZ_CHECK(SameAsRaw(file.Last, content, count - 1));
  }
  const TFileInfo counter = GetCounterInfo();
  FUZZ_CHECK(counter.Count == -1 || counter.Count == count - CounterBase);
  if (counter.Count > 0) {
    FUZZ_CHECK(RecPlausible(CounterFile, CounterBase) && RecPlausible(CounterFile, count - 1));
    FUZZ_CHECK(SameAsRaw(counter.First, content, CounterBase));
    FUZZ_CHECK(SameAsRaw(counter.Last, content, count - 1));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static const TempDir dir;
  InitStoreIn(dir.Path());
  return 0;
}

// The trailing bytes choose CounterBase and the reads; the rest is the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  CounterBase = in.ConsumeIntegralInRange<int32_t>(0, 1 << 20);
  const int reads = in.ConsumeIntegralInRange(1, 8);
  int32_t index[8];
  int32_t n[8];
  for (int i = 0; i < reads; ++i) {
    index[i] = in.ConsumeIntegralInRange<int32_t>(-2, 1 << 20);
    n[i] = in.ConsumeIntegralInRange<int32_t>(-1, 2 * kRecBufLen);
  }
  const std::string content = in.ConsumeRemainingBytesAsString();
  WriteBytes(CounterFile, content);

  CheckInfo(content);
  TRecReader reader(CounterFile);
  for (int i = 0; i < reads; ++i) CheckRead(content, reader, index[i], n[i]);
  return 0;
}
