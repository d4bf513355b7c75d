/*
 * Puts one series of seqs in order: next_ is the first seq not yet in the log, and top_ the
 * highest one known of. Arrive writes what fits and parks what is ahead in waiting_; Settle then
 * moves on through parked readings and runs the station no longer has. Repair, called at
 * intervals, asks for the gap in chunks, or gives it up.
 */
#include "collect/seq_order.h"

#include <algorithm>

namespace {

// Gone answers kept for runs ahead of the log; more are asked for again.
constexpr size_t kMaxGone = 64;

}  // namespace

TSeqOrder::TSeqOrder(int64_t next, TWaitingLog& waiting, TRepairOptions options)
    : next_(next), top_(next - 1), waiting_(waiting), options_(options), wait_(options.Patience) {}

TArrival TSeqOrder::Arrive(int64_t seq, const TIonRec& rec, TCollectClock::time_point now,
                           const TWrite& write, std::string& why) {
  if (!started_) {
    started_ = true;
    progressAt_ = now;
  }
  if (seq < next_) return TArrival::Repeat;
  if (seq == next_) {
    if (!write(seq, rec)) return TArrival::NotWritten;
    top_ = std::max(top_, seq);
    Progress(now);
    TRepairStep step;
    Settle(now, write, step);
    why = step.Failure;
    // Told with the next repair.
    lost_.insert(lost_.end(), step.Lost.begin(), step.Lost.end());
    return TArrival::Written;
  }
  // waiting_ only grows upwards: with 13 parked, a late 12 is not taken when 10 is next.
  if (seq <= waiting_.Last()) return TArrival::Dropped;
  // Within the gap: the station is asked for it again with the rest.
  top_ = std::max(top_, seq);
  if (!waiting_.Append(seq, rec, why)) return TArrival::NotWritten;
  return TArrival::Waiting;
}

void TSeqOrder::Progress(TCollectClock::time_point now) {
  ++next_;
  progressAt_ = now;
  wait_ = options_.Patience;
}

// Goes on until a gap needs the station. Say 10 is next, 15 is parked and 10 to 20 are gone: 10 to
// 14 are lost, 15 is written, then 16 to 20 are lost and 21 is next. A reading leaves waiting_
// only after its write, so a failed one stays.
void TSeqOrder::Settle(TCollectClock::time_point now, const TWrite& write, TRepairStep& step) {
  while (step.Failure.empty()) {
    const auto front = waiting_.Front(step.Failure);
    if (front && front->first < next_) {
      waiting_.Pop();
    } else if (front && front->first == next_) {
      if (!write(front->first, front->second)) return;
      waiting_.Pop();
      Progress(now);
    } else if (!gone_.empty() && gone_.begin()->first <= next_) {
      const int64_t to = gone_.begin()->second;
      gone_.erase(gone_.begin());
      if (to < next_) continue;
      // What waits within the run is here all the same; the rest of the
      // run is skipped after it.
      if (front && front->first <= to) {
        int64_t& rest = gone_[front->first];
        rest = std::max(rest, to);
      }
      Skip(std::min(to, front ? front->first - 1 : to), now, step);
    } else {
      return;
    }
  }
}

void TSeqOrder::Skip(int64_t to, TCollectClock::time_point now, TRepairStep& step) {
  step.Lost.push_back({next_, to});
  top_ = std::max(top_, to);
  next_ = to + 1;
  progressAt_ = now;
  wait_ = options_.Patience;
  asked_ = false;
}

TRepairStep TSeqOrder::Gone(const TResendRequest& gone, TCollectClock::time_point now,
                            const TWrite& write) {
  TRepairStep step;
  if (gone.To < next_) return step;
  // When full, a run that can be used right now is still taken.
  if (gone_.size() >= kMaxGone && gone.From > next_) return step;
  int64_t& to = gone_[std::max(gone.From, next_)];
  to = std::max(to, gone.To);
  Settle(now, write, step);
  return step;
}

void TSeqOrder::Wake() {
  asked_ = false;
  wait_ = options_.Patience;
}

int64_t TSeqOrder::MissingTo(std::string& why) {
  const auto front = waiting_.Front(why);
  return front ? front->first - 1 : top_;
}

int64_t TSeqOrder::Awaited() const {
  return Top() - next_ + 1 - waiting_.Count();
}

TResendRequest TSeqOrder::Ask(int64_t to, TCollectClock::time_point now) {
  asked_ = true;
  askedAt_ = now;
  // With a Chunk of 100 and a gap from 10 to 500, this asks for 10 to 109.
  askedTo_ = std::min(to, next_ + options_.Chunk - 1);
  return {next_, askedTo_};
}

TRepairStep TSeqOrder::Repair(TCollectClock::time_point now, const TWrite& write) {
  TRepairStep step;
  // Losses found in Arrive go out first, even if this round fails.
  step.Lost.swap(lost_);
  Settle(now, write, step);
  if (!step.Failure.empty()) return step;
  const int64_t to = MissingTo(step.Failure);
  if (!step.Failure.empty() || to < next_) {
    asked_ = false;
    return step;
  }
  if (!started_) {
    started_ = true;
    progressAt_ = now;
  }
  // Counted from the last progress, not from the gap's start. Only the gap is skipped; Settle then
  // writes what waited behind it.
  if (options_.GiveUp.count() > 0 && now - progressAt_ >= options_.GiveUp) {
    Skip(to, now, step);
    Settle(now, write, step);
    return step;
  }
  if (!asked_ || next_ > askedTo_) {
    // A new chunk, or the station back: asked at once.
    if (next_ > askedTo_) wait_ = options_.Patience;
    step.Ask = Ask(to, now);
  } else if (now - askedAt_ >= wait_) {
    // Unanswered requests are repeated ever more slowly, up to MaxWait.
    wait_ = std::min<TCollectClock::duration>(wait_ * 2, options_.MaxWait);
    step.Ask = Ask(to, now);
  }
  return step;
}
