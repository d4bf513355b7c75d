// The order of one station's readings in its log: each seq written once and
// in order. Readings after a gap wait on disk until the gap is filled; the
// station is asked for the missing ones in chunks, again on a growing
// backoff and whenever it comes back. A gap closes only when it is filled,
// when the station answers that those readings are gone, or after a bound
// the administrator sets.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "collect/waiting_log.h"
#include "net/payload.h"
#include "store/ion_rec.h"

using TCollectClock = std::chrono::steady_clock;

// The largest seq taken: far beyond any station's life, and far enough
// below the end of 64 bits that no sum here overflows.
constexpr int64_t kMaxSeq = INT64_MAX / 4;

struct TRepairOptions {
  // The most one request asks for.
  int64_t Chunk = 10000;
  // Without progress that long after the first ask, the station is asked
  // again; the wait doubles up to MaxWait.
  std::chrono::milliseconds Patience = std::chrono::seconds(20);
  std::chrono::milliseconds MaxWait = std::chrono::hours(1);
  // A gap without progress that long is given up; zero: never.
  std::chrono::milliseconds GiveUp = std::chrono::hours(24 * 7);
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
  std::vector<TLostRun> Lost;
  // Why the log or the waiting readings could not be written or read.
  std::string Failure;
};

class TSeqOrder {
 public:
  // Appends a record to the log; false when it could not.
  using TWrite = std::function<bool(int64_t seq, const TIonRec& rec)>;

  // next: the seq after the last one in the log, 0 for a new series;
  // waiting: opened already, from next on.
  TSeqOrder(int64_t next, TWaitingLog& waiting, TRepairOptions options = {});
  TSeqOrder(const TSeqOrder&) = delete;
  TSeqOrder& operator=(const TSeqOrder&) = delete;

  // seq from 0 to kMaxSeq. why says what failed for NotWritten.
  TArrival Arrive(int64_t seq, const TIonRec& rec, TCollectClock::time_point now,
                  const TWrite& write, std::string& why);
  // The station no longer holds From to To.
  TRepairStep Gone(const TResendRequest& gone, TCollectClock::time_point now, const TWrite& write);
  // The station is back: the next Repair asks at once.
  void Wake();
  // Asks for the first missing run when due, or gives it up after the
  // bound; writes what waited behind it.
  TRepairStep Repair(TCollectClock::time_point now, const TWrite& write);

  int64_t Next() const { return next_; }
  // Readings awaited in open gaps, and those waiting behind them.
  int64_t Awaited() const;
  int64_t WaitingCount() const { return waiting_.Count(); }

 private:
  void Progress(TCollectClock::time_point now);
  // Writes what waits from next_ on and skips what is gone.
  void Settle(TCollectClock::time_point now, const TWrite& write, TRepairStep& step);
  void Skip(int64_t to, TCollectClock::time_point now, TRepairStep& step);
  int64_t MissingTo(std::string& why);
  int64_t Top() const { return std::max(top_, waiting_.Last()); }
  TResendRequest Ask(int64_t to, TCollectClock::time_point now);

  int64_t next_;
  // The highest seq known to exist.
  int64_t top_;
  TWaitingLog& waiting_;
  TRepairOptions options_;
  // Runs the station said are gone and the log has not reached yet.
  std::map<int64_t, int64_t> gone_;
  // Runs skipped on an arrival, not yet told.
  std::vector<TLostRun> lost_;
  bool asked_ = false;
  int64_t askedTo_ = -1;
  TCollectClock::time_point askedAt_;
  TCollectClock::duration wait_;
  TCollectClock::time_point progressAt_;
  bool started_ = false;
};
