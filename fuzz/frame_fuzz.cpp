// Frame assembly and decoding through the acquisition's seams: byte runs
// written to a pseudo-terminal that the port reads, arrival times on a fake
// millisecond counter, and the received-characters handler called as the
// hand-over would. The readings must be exactly those of the framing rule:
// the first 12 bytes after a pause of more than 600 ms.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <chrono>
#include <thread>
#include <vector>

#include "fuzz_check.h"
#include "link/acquisition.h"
#include "platform/win_serial.h"
#include "pty_port.h"

namespace {

constexpr double kNow = 45000.5;
constexpr int32_t kMaxRun = 300;
constexpr int32_t kMaxValue = (1 << 24) - 1;

// COM1 on a pseudo-terminal, opened once per process through SelectPort.
// No event is asked for, so the port's thread never hands anything over.
struct TRig {
  TPtyPort pty;
  TComPort port;
  TRig() {
    port.Events = 0;
    TAcquisition opener(port);
    opener.SelectPort(1);
    FUZZ_CHECK(port.Opened());
  }
};

TRig* rig = nullptr;

// The framing rule on its own, fed the same runs.
class TFrameModel {
 public:
  void Event(uint32_t now, const std::vector<uint8_t>& run) {
    if (now - last_ > kFrameGapMs) held_ = 0;
    last_ = now;
    for (uint8_t b : run) {
      if (held_ < kFrameSize) head_[held_] = b;
      if (++held_ == kFrameSize) Readings.push_back(Decode());
    }
  }
  std::vector<TIonRec> Readings;

 private:
  TIonRec Decode() const {
    return TIonRec{kNow, head_[0] | head_[1] << 8 | head_[2] << 16,
                   head_[4] | head_[5] << 8 | head_[6] << 16};
  }
  std::array<uint8_t, kFrameSize> head_{};
  int64_t held_ = 0;
  uint32_t last_ = 0;
};

// The run has reached the port's input queue; bounded, never a guess.
void AwaitQueued(TComPort& port, int32_t n) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (port.BytesWaiting() < n) {
    FUZZ_CHECK(std::chrono::steady_clock::now() < deadline);
    std::this_thread::yield();
  }
}

bool SameReading(const TIonRec& a, const TIonRec& b) {
  return a.Time == b.Time && a.Plus == b.Plus && a.Minus == b.Minus;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rig = new TRig;  // lives until the process ends
  return 0;
}

// The trailing bytes give the counter's start and the averaging; then each
// run takes its pause and length from the back and its bytes from the front.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  TComPort& port = rig->port;
  PurgeComm(port.Handle(), PURGE_RXCLEAR);
  uint32_t clock = in.ConsumeIntegral<uint32_t>();
  const int32_t avgCount = in.ConsumeIntegralInRange(1, 100);

  std::vector<TIonRec> logged;
  std::vector<TIonRec> shown;
  TAcquisitionHooks hooks;
  hooks.AppendRec = [&](const TIonRec& r) { logged.push_back(r); };
  hooks.AddReading = [&](const TIonRec& r) { shown.push_back(r); };
  hooks.AvgCount = [&] { return avgCount; };
  hooks.FromCounter = [] { return true; };
  hooks.Clock = [&] { return clock; };
  hooks.Now = [] { return kNow; };
  TAcquisition acq(port, hooks);
  TFrameModel model;
  int64_t bytes = 0;

  while (in.remaining_bytes() > 0) {
    clock += in.ConsumeIntegral<uint16_t>();
    const std::vector<uint8_t> run =
        in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange(0, kMaxRun));
    bytes += static_cast<int64_t>(run.size());
    rig->pty.Send(run);
    AwaitQueued(port, static_cast<int32_t>(run.size()));
    acq.ComPortRxChar(port, port.BytesWaiting());
    model.Event(clock, run);

    FUZZ_CHECK(port.BytesWaiting() == 0);
    FUZZ_CHECK(acq.RxCount >= 0 && acq.RxCount <= kRxBufSize);
    FUZZ_CHECK(static_cast<int64_t>(logged.size()) <= bytes / kFrameSize);
  }
  FUZZ_CHECK(logged.size() == model.Readings.size());
  for (size_t i = 0; i < logged.size(); ++i) {
    FUZZ_CHECK(logged[i].Plus >= 0 && logged[i].Plus <= kMaxValue);
    FUZZ_CHECK(logged[i].Minus >= 0 && logged[i].Minus <= kMaxValue);
    FUZZ_CHECK(SameReading(logged[i], model.Readings[i]));
  }
  FUZZ_CHECK(shown.size() == logged.size() / static_cast<size_t>(avgCount));
  for (const TIonRec& mean : shown) FUZZ_CHECK(mean.Plus <= kMaxValue && mean.Minus <= kMaxValue);
  return 0;
}
