#include "net/reading_offsets.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace {

constexpr int64_t kBackChunk = 1024;

// The records from seq from up to end that follow one another without a
// gap up to end: a log and its archives read as one.
struct THeld {
  std::vector<TIonRec> Recs;
  bool FromFirst = false;  // they begin at from
};

THeld Held(const TOutbox& outbox, int64_t from, int64_t end) {
  THeld held{{}, true};
  for (int64_t at = from; at < end;) {
    const TOutboxRead r = outbox.Read(at, static_cast<size_t>(end - at));
    if (r.Recs.empty() || r.Seq >= end) return {};
    if (r.Seq != at) held = {{}, false};  // readings gone in between
    const size_t n = std::min(r.Recs.size(), static_cast<size_t>(end - r.Seq));
    held.Recs.insert(held.Recs.end(), r.Recs.begin(), r.Recs.begin() + static_cast<ptrdiff_t>(n));
    at = r.Seq + static_cast<int64_t>(n);
  }
  return held;
}

}  // namespace

long TReadingOffsets::Of(int64_t seq, const TIonRec& rec) {
  TRecent* slot = std::find_if(std::begin(recent_), std::end(recent_),
                               [&](const TRecent& r) { return r.Seq == seq - 1; });
  const std::optional<TLocalStamp> before =
      slot != std::end(recent_) ? std::optional(slot->Stamp) : Before(seq);
  if (slot == std::end(recent_)) {
    slot = &recent_[oldest_];
    oldest_ = (oldest_ + 1) % std::size(recent_);
  }
  *slot = {seq, StampAfter(rec.Time, before)};
  return slot->Stamp.Offset;
}

// A time with one offset has it whatever came before; so the stamps of the
// readings before seq are known from the last such time on, or from the
// first reading held.
std::optional<TLocalStamp> TReadingOffsets::Before(int64_t seq) const {
  std::vector<TIonRec> run;  // the readings before seq, newest first
  // Mostly the one before tells: more are read only within the repeated hour.
  const int64_t first = outbox_.FirstHeld();
  for (int64_t end = seq, chunk = 1; end > first; chunk = kBackChunk) {
    const int64_t from = std::max(first, end - chunk);
    const THeld held = Held(outbox_, from, end);
    const auto known = std::find_if(held.Recs.rbegin(), held.Recs.rend(),
                                    [](const TIonRec& r) { return !HasTwoOffsets(r.Time); });
    run.insert(run.end(), held.Recs.rbegin(), known == held.Recs.rend() ? known : known + 1);
    if (known != held.Recs.rend() || !held.FromFirst) break;
    end = from;
  }
  std::optional<TLocalStamp> stamp;
  for (auto it = run.rbegin(); it != run.rend(); ++it) stamp = StampAfter(it->Time, stamp);
  return stamp;
}
