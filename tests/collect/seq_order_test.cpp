// The order of a station's readings: each seq once and in order, gaps asked
// for again, waited for within bounds, and given up when nobody fills them.
#include "collect/seq_order.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;

TIonRec Rec(int64_t seq) {
  return TIonRec{45000.0 + static_cast<double>(seq) / 86400, static_cast<int32_t>(seq), 7};
}

class SeqOrder : public ::testing::Test {
 protected:
  TRepairOptions Small() const {
    TRepairOptions o;
    o.MaxAhead = 10;
    o.Patience = 20s;
    o.Asks = 3;
    return o;
  }

  TArrival Arrive(TSeqOrder& order, int64_t seq) {
    return order.Arrive(seq, Rec(seq), now_, write_);
  }
  void ArriveAll(TSeqOrder& order, int64_t from, int64_t to) {
    for (int64_t s = from; s <= to; ++s) Arrive(order, s);
  }
  TRepairStep Repair(TSeqOrder& order) { return order.Repair(now_, write_); }

  std::vector<int64_t> Range(int64_t from, int64_t to) const {
    std::vector<int64_t> r;
    for (int64_t s = from; s <= to; ++s) r.push_back(s);
    return r;
  }

  // The log as written: seqs, and each record the one of its seq.
  std::vector<int64_t> Written() const {
    for (const auto& [seq, rec] : log_) EXPECT_EQ(rec.Plus, static_cast<int32_t>(seq));
    std::vector<int64_t> seqs;
    for (const auto& entry : log_) seqs.push_back(entry.first);
    return seqs;
  }

  TCollectClock::time_point now_{};
  bool failWrites_ = false;
  std::vector<std::pair<int64_t, TIonRec>> log_;
  TSeqOrder::TWrite write_ = [this](int64_t seq, const TIonRec& rec) {
    if (failWrites_) return false;
    log_.emplace_back(seq, rec);
    return true;
  };
  TWaitBudget budget_{1000};
};

TEST_F(SeqOrder, ANewStationStartsWithItsFirstSeqAndRepeatsAreDropped) {
  TSeqOrder order(std::nullopt, budget_, Small());
  EXPECT_EQ(Arrive(order, 1042), TArrival::Written);
  EXPECT_EQ(Arrive(order, 1043), TArrival::Written);
  EXPECT_EQ(Arrive(order, 1043), TArrival::Repeat);
  EXPECT_EQ(Arrive(order, 17), TArrival::Repeat);
  EXPECT_EQ(Arrive(order, 1044), TArrival::Written);
  EXPECT_EQ(Written(), Range(1042, 1044));
  EXPECT_FALSE(Repair(order).Ask);
  EXPECT_EQ(order.Next(), 1045);
}

TEST_F(SeqOrder, AStationKnownFromItsLogGoesOnAfterItsLastSeq) {
  TSeqOrder order(int64_t{100}, budget_, Small());
  EXPECT_EQ(Arrive(order, 99), TArrival::Repeat);
  EXPECT_EQ(Arrive(order, 100), TArrival::Written);
  EXPECT_EQ(Written(), Range(100, 100));
}

TEST_F(SeqOrder, ReadingsAfterAGapWaitUntilTheStationHasFilledIt) {
  TSeqOrder order(int64_t{0}, budget_, Small());
  ArriveAll(order, 0, 2);
  EXPECT_EQ(Arrive(order, 6), TArrival::Waiting);
  EXPECT_EQ(Arrive(order, 7), TArrival::Waiting);
  EXPECT_EQ(Arrive(order, 7), TArrival::Repeat);
  const TRepairStep step = Repair(order);
  ASSERT_TRUE(step.Ask);
  EXPECT_EQ(step.Ask->From, 3);
  EXPECT_EQ(step.Ask->To, 5);
  ArriveAll(order, 3, 5);  // the station's answer
  EXPECT_EQ(Written(), Range(0, 7));
  EXPECT_EQ(order.WaitingCount(), 0u);
  EXPECT_FALSE(Repair(order).Ask);
}

TEST_F(SeqOrder, ALongGapIsAskedForInChunksOfTheBoundAndNothingBeyondItWaits) {
  TSeqOrder order(int64_t{0}, budget_, Small());
  Arrive(order, 0);
  EXPECT_EQ(Arrive(order, 35), TArrival::Dropped);  // beyond the bound of 10
  for (int64_t from = 1; from < 35; from += 10) {
    const TRepairStep step = Repair(order);
    ASSERT_TRUE(step.Ask) << from;
    EXPECT_EQ(step.Ask->From, from);
    EXPECT_EQ(step.Ask->To, from + 9);
    ArriveAll(order, from, from + 9);
    EXPECT_EQ(Arrive(order, 35 + from), TArrival::Dropped) << "live readings come meanwhile";
  }
  // Everything up to the newest one dropped is asked for.
  const TRepairStep rest = Repair(order);
  ASSERT_TRUE(rest.Ask);
  EXPECT_EQ(rest.Ask->From, 41);
  ArriveAll(order, 41, 70);
  EXPECT_EQ(Written(), Range(0, 70));
}

TEST_F(SeqOrder, TheMemoryOfWaitingReadingsIsBoundedAndWhatDidNotFitIsAskedForLater) {
  TWaitBudget budget(3);
  TSeqOrder order(int64_t{0}, budget, Small());
  EXPECT_EQ(Arrive(order, 2), TArrival::Waiting);
  EXPECT_EQ(Arrive(order, 3), TArrival::Waiting);
  EXPECT_EQ(Arrive(order, 4), TArrival::Waiting);
  EXPECT_EQ(Arrive(order, 5), TArrival::Dropped);
  EXPECT_EQ(Arrive(order, 6), TArrival::Dropped);
  const TRepairStep first = Repair(order);
  ASSERT_TRUE(first.Ask);
  EXPECT_EQ(first.Ask->To, 1);
  ArriveAll(order, 0, 1);
  const TRepairStep second = Repair(order);
  ASSERT_TRUE(second.Ask);
  EXPECT_EQ(second.Ask->From, 5);
  EXPECT_EQ(second.Ask->To, 6);
  ArriveAll(order, 5, 6);
  EXPECT_EQ(Written(), Range(0, 6));
  // The budget is whole again.
  EXPECT_TRUE(budget.Take() && budget.Take() && budget.Take());
  EXPECT_FALSE(budget.Take());
}

TEST_F(SeqOrder, AGapNobodyFillsIsAskedForThriceThenGivenUpOnceAndTheLogGoesOn) {
  TRepairOptions options = Small();
  options.MaxAhead = 100;
  TSeqOrder order(int64_t{120}, budget_, options);
  Arrive(order, 132);
  Arrive(order, 133);
  int asks = 0;
  std::vector<TLostRun> lost;
  for (int second = 0; second < 120; ++second, now_ += 1s) {
    const TRepairStep step = Repair(order);
    if (step.Ask) {
      ++asks;
      EXPECT_EQ(step.Ask->From, 120);
      EXPECT_EQ(step.Ask->To, 131);
    }
    if (step.Lost) lost.push_back(*step.Lost);
    if (second == 5) {
      EXPECT_EQ(asks, 1) << "no second ask before the patience is over";
    }
  }
  EXPECT_EQ(asks, 3);
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].From, 120);
  EXPECT_EQ(lost[0].To, 131);
  EXPECT_EQ(Written(), Range(132, 133));
  Arrive(order, 125);  // too late now
  EXPECT_EQ(Arrive(order, 134), TArrival::Written);
  EXPECT_EQ(Written(), Range(132, 134));
}

TEST_F(SeqOrder, AStationThatAnswersSlowlyIsNotGivenUp) {
  TSeqOrder order(int64_t{0}, budget_, Small());
  Arrive(order, 10);
  ASSERT_TRUE(Repair(order).Ask);
  for (int64_t s = 0; s < 10; ++s) {
    now_ += 15s;  // under the patience each time, three patiences in all
    Arrive(order, s);
    EXPECT_FALSE(Repair(order).Lost);
  }
  EXPECT_EQ(Written(), Range(0, 10));
}

TEST_F(SeqOrder, AReadingThatCannotBeWrittenIsNotTakenAndTheWaitingOnesStay) {
  TSeqOrder order(int64_t{0}, budget_, Small());
  Arrive(order, 0);
  Arrive(order, 2);
  failWrites_ = true;
  EXPECT_EQ(Arrive(order, 1), TArrival::NotWritten);
  EXPECT_EQ(order.Next(), 1);
  failWrites_ = false;
  EXPECT_EQ(Arrive(order, 1), TArrival::Written);  // the broker's delivery again
  EXPECT_EQ(Written(), Range(0, 2));
}

}  // namespace
