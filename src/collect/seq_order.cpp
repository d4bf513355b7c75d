#include "collect/seq_order.h"

#include <algorithm>

bool TWaitBudget::Take() {
  if (left_ == 0) return false;
  --left_;
  return true;
}

TSeqOrder::TSeqOrder(std::optional<int64_t> next, TWaitBudget& budget, TRepairOptions options)
    : next_(next), top_(next ? *next - 1 : -1), budget_(budget), options_(options) {}

TSeqOrder::~TSeqOrder() {
  budget_.Give(waiting_.size());
}

TArrival TSeqOrder::Arrive(int64_t seq, const TIonRec& rec, TCollectClock::time_point now,
                           const TWrite& write) {
  if (!next_) {
    next_ = seq;
    top_ = seq - 1;
  }
  if (seq < *next_ || waiting_.count(seq) != 0) return TArrival::Repeat;
  if (seq == *next_) {
    if (!write(seq, rec)) return TArrival::NotWritten;
    top_ = std::max(top_, seq);
    Progress(now);
    Drain(now, write);
    return TArrival::Written;
  }
  // Beyond the bound only the bound is known to be missing; the reading
  // itself comes again once the log has caught up.
  if (seq - *next_ > options_.MaxAhead) {
    top_ = std::max(top_, *next_ + options_.MaxAhead);
    return TArrival::Dropped;
  }
  top_ = std::max(top_, seq);
  if (!budget_.Take()) return TArrival::Dropped;
  waiting_.emplace(seq, rec);
  return TArrival::Waiting;
}

void TSeqOrder::Progress(TCollectClock::time_point now) {
  ++*next_;
  since_ = now;
  // The station answers: the asks so far were not in vain.
  asks_ = std::min(asks_, 1);
}

void TSeqOrder::Drain(TCollectClock::time_point now, const TWrite& write) {
  while (!waiting_.empty() && waiting_.begin()->first == *next_) {
    const auto it = waiting_.begin();
    if (!write(it->first, it->second)) return;
    waiting_.erase(it);
    budget_.Give(1);
    Progress(now);
  }
}

int64_t TSeqOrder::MissingTo() const {
  return waiting_.empty() ? top_ : waiting_.begin()->first - 1;
}

TResendRequest TSeqOrder::Ask(TCollectClock::time_point now) {
  ++asks_;
  since_ = now;
  askedTo_ = std::min(MissingTo(), *next_ + options_.MaxAhead - 1);
  return {*next_, askedTo_};
}

TRepairStep TSeqOrder::Repair(TCollectClock::time_point now, const TWrite& write) {
  if (!next_) return {};
  Drain(now, write);
  const int64_t to = MissingTo();
  if (to < *next_) {
    asks_ = 0;
    return {};
  }
  if (asks_ == 0 || *next_ > askedTo_) {
    asks_ = 0;
    return {Ask(now), std::nullopt};
  }
  if (now - since_ < options_.Patience) return {};
  if (asks_ < options_.Asks) return {Ask(now), std::nullopt};
  const TLostRun lost{*next_, std::min(to, askedTo_)};
  next_ = lost.To + 1;
  asks_ = 0;
  since_ = now;
  Drain(now, write);
  return {std::nullopt, lost};
}
