// The order of a station's readings: each seq once and in order, readings
// behind a gap waiting on disk, gaps asked for in chunks and on a backoff,
// and closed only when filled, answered gone, or past the bound.
#include "collect/seq_order.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "collect/station_log.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;

// Plus holds the seq itself, which is how Written() can tell that a record was logged under its
// own seq. The seq must therefore fit an int32_t.
TIonRec Rec(int64_t seq) {
  return TIonRec{45000.0 + static_cast<double>(seq) / 86400, static_cast<int32_t>(seq), 7};
}

// The order under test works with a real waiting log on disk, but the station's log is a vector
// and the clock a variable the tests move by hand, so hours and days pass without any sleep.
class SeqOrder : public ::testing::Test {
 protected:
  TRepairOptions Small() const {
    TRepairOptions o;
    o.Chunk = 10;
    o.Patience = 20s;
    o.MaxWait = 1h;
    // Zero stands for no bound: with it a gap is never given up, however long it stays open.
    o.GiveUp = 0ms;
    return o;
  }

  // The order of a station whose log ends before next, its waiting
  // readings found in the folder as a restart finds them.
  TSeqOrder& Start(int64_t next, TRepairOptions options) {
    // Dropped first, as it was built on *waiting_, which the next line replaces. The folder and
    // log_ stay, so a second Start() in a test acts as a restart on the same files.
    order_.reset();
    waiting_ = std::make_unique<TWaitingLog>(dir_.Path());
    std::string why;
    EXPECT_TRUE(waiting_->Open(next, why)) << why;
    order_ = std::make_unique<TSeqOrder>(next, *waiting_, options);
    return *order_;
  }
  TSeqOrder& Start(int64_t next) { return Start(next, Small()); }

  // why is expected to stay empty on every call, also when write_ refuses the record: that outcome
  // is told by the result alone.
  TArrival Arrive(int64_t seq) {
    std::string why;
    const TArrival a = order_->Arrive(seq, Rec(seq), now_, write_, why);
    EXPECT_EQ(why, "");
    return a;
  }
  void ArriveAll(int64_t from, int64_t to) {
    for (int64_t s = from; s <= to; ++s) Arrive(s);
  }
  // Takes write_ too, because a repair can itself put waiting readings into the log, once nothing
  // before them is awaited any more.
  TRepairStep Repair() { return order_->Repair(now_, write_); }
  TRepairStep Gone(int64_t from, int64_t to) { return order_->Gone({from, to}, now_, write_); }

  std::vector<int64_t> Range(int64_t from, int64_t to) const {
    std::vector<int64_t> r;
    for (int64_t s = from; s <= to; ++s) r.push_back(s);
    return r;
  }

  // The log as written: seqs, and each record the one of its seq.
  std::vector<int64_t> Written() const {
    std::vector<int64_t> seqs;
    for (const auto& [seq, rec] : log_) {
      EXPECT_EQ(rec.Plus, static_cast<int32_t>(seq));
      seqs.push_back(seq);
    }
    return seqs;
  }

  // Whole entries only; a torn tail is rounded away.
  int64_t WaitingOnDisk() const { return SizeOf(dir_.Path() + "waiting.seq") / kSeqSize; }

  TempDir dir_;
  TCollectClock::time_point now_{};
  bool failWrites_ = false;
  std::vector<std::pair<int64_t, TIonRec>> log_;
  // Stands for the station's log. With failWrites_ set it returns false and stores nothing, as a
  // log that cannot be written would.
  TSeqOrder::TWrite write_ = [this](int64_t seq, const TIonRec& rec) {
    if (failWrites_) return false;
    log_.emplace_back(seq, rec);
    return true;
  };
  // Before order_, so that it is destroyed after it.
  std::unique_ptr<TWaitingLog> waiting_;
  std::unique_ptr<TSeqOrder> order_;
};

TEST_F(SeqOrder, ANewSeriesIsCollectedFromSeqZeroAndRepeatsAreDropped) {
  Start(0);
  EXPECT_EQ(Arrive(1042), TArrival::Waiting);
  // Already waiting, so it is not stored a second time; a seq already in the log is a Repeat
  // instead, as seq 1 is below.
  EXPECT_EQ(Arrive(1042), TArrival::Dropped);
  const TRepairStep step = Repair();
  ASSERT_TRUE(step.Ask);
  EXPECT_EQ(step.Ask->From, 0);
  EXPECT_EQ(step.Ask->To, 9);
  ArriveAll(0, 2);
  EXPECT_EQ(Arrive(1), TArrival::Repeat);
  EXPECT_EQ(Written(), Range(0, 2));
  EXPECT_EQ(order_->Next(), 3);
  // 3 to 1041 are still awaited: 1042 - 3 = 1039.
  EXPECT_EQ(order_->Awaited(), 1039);
}

TEST_F(SeqOrder, AStationKnownFromItsLogGoesOnAfterItsLastSeq) {
  Start(100);
  // The log ends before seq 100, so 99 counts as already collected though this object never saw
  // it.
  EXPECT_EQ(Arrive(99), TArrival::Repeat);
  EXPECT_EQ(Arrive(100), TArrival::Written);
  EXPECT_EQ(Written(), Range(100, 100));
  EXPECT_FALSE(Repair().Ask);
}

TEST_F(SeqOrder, ReadingsAfterAGapWaitOnDiskUntilTheStationHasFilledIt) {
  Start(0);
  ArriveAll(0, 2);
  EXPECT_EQ(Arrive(6), TArrival::Waiting);
  EXPECT_EQ(Arrive(7), TArrival::Waiting);
  EXPECT_EQ(WaitingOnDisk(), 2);
  EXPECT_EQ(order_->Awaited(), 3);
  const TRepairStep step = Repair();
  ASSERT_TRUE(step.Ask);
  EXPECT_EQ(step.Ask->From, 3);
  EXPECT_EQ(step.Ask->To, 5);
  // The arrival of 5 closes the gap, and 6 and 7 go into the log in the same call, with no
  // Repair() needed.
  ArriveAll(3, 5);  // the station's answer
  EXPECT_EQ(Written(), Range(0, 7));
  EXPECT_EQ(order_->WaitingCount(), 0);
  EXPECT_EQ(WaitingOnDisk(), 0) << "emptied once all are in the log";
  EXPECT_FALSE(Repair().Ask);
}

TEST_F(SeqOrder, WaitingReadingsOutliveARestartAndATornTail) {
  Start(0);
  Arrive(0);
  ArriveAll(4, 6);
  // A kill in the middle of the next append.
  order_.reset();
  waiting_.reset();
  // Adds less than one entry, so three whole ones, 4 to 6, are left to be found.
  WriteBytes(dir_.Path() + "waiting.seq", ReadBytes(dir_.Path() + "waiting.seq") + "\x07\x00");
  // Seq 0 went into the log before the kill, so the order goes on from 1.
  Start(1);
  EXPECT_EQ(order_->WaitingCount(), 3);
  ArriveAll(1, 3);
  EXPECT_EQ(Written(), Range(0, 6));
  EXPECT_EQ(SizeOf(dir_.Path() + "waiting.dat"), 0);
}

TEST_F(SeqOrder, ReadingsTheLogAlreadyHoldsAreSkippedAfterARestart) {
  Start(0);
  ArriveAll(5, 9);
  order_.reset();
  waiting_.reset();
  // The log reached 7 before the end (the drain was cut short).
  Start(8);
  // Of 5 to 9, those below 8 are in the log already; writing them again would break the rule of
  // each seq once.
  EXPECT_EQ(order_->WaitingCount(), 2);
  // Seq 8 is the next one due and no arrival is needed to release it: the repair writes what
  // waits.
  Repair();
  EXPECT_EQ(Written(), Range(8, 9));
}

TEST_F(SeqOrder, ManyWaitingReadingsAreFoundAgainAndASeqOutOfOrderEndsThem) {
  Start(0);
  ArriveAll(1, 2500);
  order_.reset();
  waiting_.reset();
  // A record whose seq does not rise, as a damaged disk may leave it.
  const int64_t low = 7;
  const TIonRec rec = Rec(low);
  // Both files get the extra record, so their lengths still agree and only the falling seq, 7
  // after 2500, gives it away.
  WriteBytes(dir_.Path() + "waiting.seq",
             ReadBytes(dir_.Path() + "waiting.seq") +
                 std::string(reinterpret_cast<const char*>(&low), sizeof low));
  WriteBytes(dir_.Path() + "waiting.dat",
             ReadBytes(dir_.Path() + "waiting.dat") +
                 std::string(reinterpret_cast<const char*>(&rec), sizeof rec));
  Start(1500);
  // 1500 to 2500, both included. The file itself keeps all 2500 entries: it loses only the bad
  // one, not those the log already holds.
  EXPECT_EQ(order_->WaitingCount(), 1001);
  EXPECT_EQ(WaitingOnDisk(), 2500) << "cut back to the rising run";
  Repair();
  EXPECT_EQ(Written(), Range(1500, 2500));
}

TEST_F(SeqOrder, ABackfillGoesInChunksWhileLiveReadingsWaitOnDisk) {
  Start(0);
  EXPECT_EQ(Arrive(35), TArrival::Waiting);
  int64_t live = 36;
  // Four rounds: 0 to 9, 10 to 19, 20 to 29 and 30 to 34, the last cut short by the waiting 35.
  // The clock stands still, so a chunk that was filled lets the next request go out at once.
  for (int64_t from = 0; from < 35; from += 10) {
    const TRepairStep step = Repair();
    ASSERT_TRUE(step.Ask) << from;
    EXPECT_EQ(step.Ask->From, from);
    EXPECT_EQ(step.Ask->To, std::min<int64_t>(from + 9, 34));
    // In the last round 34 is held back, which leaves its request only partly answered.
    ArriveAll(from, std::min<int64_t>(from + 9, 34) - (from == 30 ? 1 : 0));
    EXPECT_EQ(Arrive(live++), TArrival::Waiting) << "live readings are taken meanwhile";
  }
  // The last chunk lacked one: asked for alone, once the station had time.
  EXPECT_FALSE(Repair().Ask);
  // The patience of 20 s has now passed since the last request.
  now_ += 20s;
  const TRepairStep rest = Repair();
  ASSERT_TRUE(rest.Ask);
  EXPECT_EQ(rest.Ask->From, 34);
  EXPECT_EQ(rest.Ask->To, 34);
  Arrive(34);
  // One live reading per round, 36 to 39, so live ends at 40 and the log at 39.
  EXPECT_EQ(Written(), Range(0, live - 1));
}

TEST_F(SeqOrder, AReadingWithinTheGapButBelowTheWaitingOnesIsAskedForAgain) {
  Start(0);
  Arrive(8);
  // The waiting files hold rising seqs only, so 5 cannot be added after 8. Nothing is lost by it,
  // as the request for 0 to 7 covers it.
  EXPECT_EQ(Arrive(5), TArrival::Dropped);
  const TRepairStep step = Repair();
  ASSERT_TRUE(step.Ask);
  EXPECT_EQ(step.Ask->To, 7);
  ArriveAll(0, 7);
  EXPECT_EQ(Written(), Range(0, 8));
}

// A station that never answers: asked again on a backoff growing to the
// longest wait, never given up without a bound.
TEST_F(SeqOrder, AGapNobodyFillsStaysOpenAndIsAskedForOnAGrowingBackoff) {
  Start(120);
  Arrive(132);
  std::vector<int64_t> askedAt;
  const TCollectClock::time_point start = now_;
  // Thirty days in steps of a minute, so a request shows up at the first full minute after its
  // wait has ended.
  for (int minute = 0; minute < 60 * 24 * 30; ++minute, now_ += 1min) {
    const TRepairStep step = Repair();
    EXPECT_TRUE(step.Lost.empty());
    if (!step.Ask) continue;
    EXPECT_EQ(step.Ask->From, 120);
    EXPECT_EQ(step.Ask->To, 129) << "a chunk";
    askedAt.push_back(std::chrono::duration_cast<std::chrono::minutes>(now_ - start).count());
  }
  ASSERT_GE(askedAt.size(), 8u);
  // Waits of 20, 40, 80 and 160 s, each counted from the request before and rounded up to the
  // minute: 0:20 gives 1, 1:40 gives 2, 3:20 gives 4, 6:40 gives 7.
  EXPECT_EQ(std::vector<int64_t>(askedAt.begin(), askedAt.begin() + 5),
            (std::vector<int64_t>{0, 1, 2, 4, 7}))
      << "20 s, then doubled";
  EXPECT_EQ(askedAt.back() - askedAt[askedAt.size() - 2], 60) << "the wait ends at an hour";
  // The station comes back: asked at once, and filled.
  order_->Wake();
  // The clock is partway through an hour's wait, so only Wake() can have let this request out.
  ASSERT_TRUE(Repair().Ask);
  ArriveAll(120, 129);
  const TRepairStep next = Repair();
  ASSERT_TRUE(next.Ask) << "the next chunk at once";
  EXPECT_EQ(next.Ask->From, 130);
  ArriveAll(130, 131);
  EXPECT_EQ(Written(), Range(120, 132));
}

TEST_F(SeqOrder, AGapIsGivenUpOnlyAfterTheBoundWithoutProgress) {
  TRepairOptions options = Small();
  options.GiveUp = 48h;
  Start(0, options);
  Arrive(0);
  Arrive(10);
  // An hour short of the bound.
  now_ += 47h;
  EXPECT_TRUE(Repair().Lost.empty());
  Arrive(1);  // progress: the bound starts again
  // 94 hours since the gap opened but 47 since seq 1 came, so the bound has not been reached.
  now_ += 47h;
  EXPECT_TRUE(Repair().Lost.empty());
  // Exactly 48 hours since the progress: reaching the bound is enough.
  now_ += 1h;
  const TRepairStep step = Repair();
  ASSERT_EQ(step.Lost.size(), 1u);
  EXPECT_EQ(step.Lost[0].From, 2);
  EXPECT_EQ(step.Lost[0].To, 9);
  EXPECT_EQ(Written(), (std::vector<int64_t>{0, 1, 10}));
  // Once given up, 2 to 9 lie behind the next seq, 11; writing 5 now would break the rising order
  // of the log.
  EXPECT_EQ(Arrive(5), TArrival::Repeat) << "too late now";
  EXPECT_TRUE(Repair().Lost.empty());
}

TEST_F(SeqOrder, WhatTheStationSaysIsGoneClosesItsPartOfTheGap) {
  struct Case {
    const char* what;
    std::vector<std::pair<int64_t, int64_t>> gone;
    std::vector<int64_t> resent;
    std::vector<std::pair<int64_t, int64_t>> lost;
  };
  // The log ends at 2; 10 and 15 wait.
  const Case cases[] = {
      {"all of it", {{3, 14}}, {}, {{3, 9}, {11, 14}}},
      {"the start of its history", {{0, 5}}, {6, 7, 8, 9, 11, 12, 13, 14}, {{3, 5}}},
      {"a part ahead, before the resent rest", {{7, 9}}, {3, 4, 5, 6, 11, 12, 13, 14}, {{7, 9}}},
      {"nothing the collector awaits", {{0, 2}}, {3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log_.clear();
    // Each case ends with everything drained, which empties the waiting files, so the next one
    // starts clean in the same folder.
    Start(0);
    ArriveAll(0, 2);
    Arrive(10);
    Arrive(15);
    std::vector<std::pair<int64_t, int64_t>> lost;
    for (const auto& [from, to] : c.gone) {
      // A run is split around what waits: 3 to 14 gone is reported as 3 to 9 and 11 to 14, because
      // 10 is there. What the log already holds is left out, so 0 to 5 gives 3 to 5.
      for (const TLostRun& run : Gone(from, to).Lost) lost.emplace_back(run.From, run.To);
    }
    for (const int64_t seq : c.resent) {
      Arrive(seq);
      // Asked after each arrival, as a gone part further ahead may be reported only when the order
      // reaches it. Losses from either call go into one list.
      for (const TLostRun& run : Repair().Lost) lost.emplace_back(run.From, run.To);
    }
    EXPECT_EQ(lost, c.lost);
    EXPECT_EQ(order_->Next(), 16);
    EXPECT_EQ(order_->Awaited(), 0);
  }
}

TEST_F(SeqOrder, AReadingThatCannotBeWrittenIsNotTakenAndTheWaitingOnesStay) {
  Start(0);
  Arrive(0);
  Arrive(2);
  failWrites_ = true;
  // Seq 1 would have closed the gap. As it was not written, the order stays at 1 and 2 goes on
  // waiting, so a second delivery finds everything as before.
  EXPECT_EQ(Arrive(1), TArrival::NotWritten);
  EXPECT_EQ(order_->Next(), 1);
  failWrites_ = false;
  EXPECT_EQ(Arrive(1), TArrival::Written);  // the broker's delivery again
  // The second delivery wrote 1 and, behind it, the 2 that had waited.
  EXPECT_EQ(Written(), Range(0, 2));
}

}  // namespace
