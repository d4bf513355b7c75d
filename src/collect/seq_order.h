// The order of one station's readings in its log: each seq written once and
// in order. Readings after a gap wait in memory, within a bound, until the
// gap is filled; the station is asked for the missing ones again, and a gap
// it does not fill in time is given up so that the log goes on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "net/payload.h"
#include "store/ion_rec.h"

using TCollectClock = std::chrono::steady_clock;

// The largest seq taken: far beyond any station's life, and far enough
// below the end of 64 bits that no sum here overflows.
constexpr int64_t kMaxSeq = INT64_MAX / 4;

struct TRepairOptions {
  // How far above the next seq a reading may wait; also the most one
  // request asks for, which is what a station answers.
  int64_t MaxAhead = 100000;
  // Without progress that long after an ask, the station is asked again.
  std::chrono::milliseconds Patience = std::chrono::seconds(20);
  // Asks without progress before the gap is given up.
  int Asks = 3;
};

// Readings waiting in memory, shared by every station.
class TWaitBudget {
 public:
  explicit TWaitBudget(size_t records) : left_(records) {}
  bool Take();
  void Give(size_t n) { left_ += n; }

 private:
  size_t left_;
};

// What happened to an arriving reading.
enum class TArrival { Written, Waiting, Repeat, Dropped, NotWritten };

// A run of readings given up: From to To, both included.
struct TLostRun {
  int64_t From = 0;
  int64_t To = 0;
};

struct TRepairStep {
  std::optional<TResendRequest> Ask;
  std::optional<TLostRun> Lost;
};

class TSeqOrder {
 public:
  // Appends a record to the log; false when it could not.
  using TWrite = std::function<bool(int64_t seq, const TIonRec& rec)>;

  // next: the seq after the last one in the log; nothing for a station seen
  // for the first time, which starts with whatever seq comes first.
  TSeqOrder(std::optional<int64_t> next, TWaitBudget& budget, TRepairOptions options = {});
  ~TSeqOrder();
  TSeqOrder(const TSeqOrder&) = delete;
  TSeqOrder& operator=(const TSeqOrder&) = delete;

  // seq from 0 to kMaxSeq.
  TArrival Arrive(int64_t seq, const TIonRec& rec, TCollectClock::time_point now,
                  const TWrite& write);
  // Asks for the first missing run, again when no progress was made, or
  // gives it up after the last ask; writes what waited behind it.
  TRepairStep Repair(TCollectClock::time_point now, const TWrite& write);

  std::optional<int64_t> Next() const { return next_; }
  size_t WaitingCount() const { return waiting_.size(); }

 private:
  void Progress(TCollectClock::time_point now);
  void Drain(TCollectClock::time_point now, const TWrite& write);
  int64_t MissingTo() const;
  TResendRequest Ask(TCollectClock::time_point now);

  std::optional<int64_t> next_;
  // The highest seq known to exist, waiting or dropped for the bound.
  int64_t top_ = -1;
  std::map<int64_t, TIonRec> waiting_;
  TWaitBudget& budget_;
  TRepairOptions options_;
  int asks_ = 0;
  int64_t askedTo_ = -1;
  TCollectClock::time_point since_;
};
