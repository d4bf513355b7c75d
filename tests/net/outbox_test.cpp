#include "net/outbox.h"

#include <gtest/gtest.h>

#include <string_view>

#include "net/payload.h"
#include "store/store_fixture.h"

namespace {

int FailMarkRename(const char* from, const char* to) {
  return std::string_view(to).ends_with(kMarkFileName) ? -1 : RenameOver(from, to);
}

// Synthetic records carry their own index in Plus; with a mark whose seqs
// start at the log's first record (as older versions wrote it), that index
// is also their seq.
class Outbox : public Store {
 protected:
  void SetUp() override {
    Store::SetUp();
    BeforeCounterTrim = [this](const TCounterTrim& t) { return OutboxBeforeTrim(DataDir, t); };
  }
  void TearDown() override {
    BeforeCounterTrim = nullptr;
    Store::TearDown();
  }
  std::string Mark() const { return Data() + kMarkFileName; }
  TOutboxMark MarkOnDisk() const { return ParseMark(ReadBytes(Mark())).value_or(TOutboxMark{}); }
  void MarkFromRecordZero(int64_t acked = 0, int64_t reserved = 0) const {
    WriteBytes(Mark(), "velm-seq 1\norigin 0 -\nacked " + std::to_string(acked) + "\nreserved " +
                           std::to_string(reserved) + "\n");
  }
  // Every sample seq reads back the record of that index.
  void ExpectSeqsOfRecords(const std::vector<int64_t>& seqs) const {
    TOutbox box(Data().substr(0, Data().size() - 1));
    ASSERT_EQ(box.Open(), TOutboxOpen::Ready) << box.Problem();
    for (const int64_t seq : seqs) {
      const TOutboxRead r = box.Read(seq, 1);
      ASSERT_EQ(r.Seq, seq);
      ASSERT_EQ(r.Recs.size(), 1u) << seq;
      EXPECT_EQ(r.Recs[0].Plus, seq);
    }
  }
};

TEST_F(Outbox, FirstMarkStartsASeriesWithTheNextReading) {
  MakeLog(5);
  TOutbox box(Data());
  ASSERT_EQ(box.Open(), TOutboxOpen::Ready);
  EXPECT_TRUE(ValidSeries(box.Series()));
  EXPECT_EQ(box.NextSeq(), 0);
  EXPECT_EQ(box.Acked(), 0);
  AppendToLog(5, 7);
  EXPECT_EQ(box.NextSeq(), 2);
  EXPECT_EQ(box.SeqOfNewest(SyntheticRec(6)), 1);
  EXPECT_EQ(box.SeqOfNewest(SyntheticRec(5)), std::nullopt);
  const TOutboxRead r = box.Read(0, 10);
  EXPECT_EQ(r.Seq, 0);
  ASSERT_EQ(r.Recs.size(), 2u);
  EXPECT_EQ(r.Recs[0].Plus, 5);
  EXPECT_TRUE(box.Read(2, 10).Recs.empty());
}

TEST_F(Outbox, SeriesAcknowledgedAndReservedSeqsSurviveARestart) {
  MakeLog(10);
  std::string series;
  {
    TOutbox box(Data());
    ASSERT_EQ(box.Open(), TOutboxOpen::Ready);
    series = box.Series();
    AppendToLog(10, 20);
    ASSERT_TRUE(box.Commit(2));
    box.SetAcked(3);
    box.Flush();
  }
  const TOutboxMark mark = MarkOnDisk();
  EXPECT_EQ(mark.Series, series);
  EXPECT_EQ(mark.Acked, 3);
  EXPECT_GT(mark.Reserved, 2);
  TOutbox again(Data());
  ASSERT_EQ(again.Open(), TOutboxOpen::Ready);
  EXPECT_EQ(again.Series(), series);
  EXPECT_EQ(again.Acked(), 3);
  EXPECT_EQ(again.NextSeq(), 10);
}

// A mark that cannot be replaced reserves nothing: each seq past the
// reservation on disk is refused until the mark can say it.
TEST_F(Outbox, AReservationIsMadeOnlyOnceOnDisk) {
  MakeLog(2);
  TOutbox box(Data());
  ASSERT_EQ(box.Open(), TOutboxOpen::Ready);
  AppendToLog(2, 4);
  RenameFile = FailMarkRename;
  EXPECT_FALSE(box.Commit(0));
  EXPECT_NE(box.Problem().find("cannot write"), std::string::npos) << box.Problem();
  EXPECT_FALSE(box.Commit(1));
  EXPECT_EQ(MarkOnDisk().Reserved, 0);
  RenameFile = RenameOver;
  EXPECT_TRUE(box.Commit(1));
  EXPECT_GT(MarkOnDisk().Reserved, 1);
  EXPECT_FALSE(box.Commit(2)) << "no reading of that seq is logged yet";
}

// What the log holds against what the mark says, after a power cut or a
// change by hand: the seqs go on only where none can name another reading.
TEST_F(Outbox, SeqsGoOnOrANewSeriesStarts) {
  struct Case {
    const char* name;
    int32_t logged;  // records in the log, mark's seqs from record 0
    int64_t acked;
    bool keepsSeries;
  };
  const Case cases[] = {
      {"log as the mark left it", 20, 20, true},
      {"readings logged after the last acknowledgement", 25, 20, true},
      {"log lost acknowledged readings", 15, 20, false},
      {"log lost every reading", 0, 20, false},
  };
  for (const Case& c : cases) {
    MakeLog(c.logged);
    MarkFromRecordZero();
    std::string series;
    {
      TOutbox box(Data());
      ASSERT_EQ(box.Open(), TOutboxOpen::Ready);
      series = box.Series();
    }
    TOutboxMark m = MarkOnDisk();
    m.Acked = c.acked;
    m.Reserved = c.acked + 10000;
    WriteBytes(Mark(), MarkText(m));
    TOutbox box(Data());
    ASSERT_EQ(box.Open(), TOutboxOpen::Ready) << c.name;
    EXPECT_TRUE(ValidSeries(box.Series())) << c.name;
    EXPECT_EQ(box.Series() == series, c.keepsSeries) << c.name;
    EXPECT_EQ(box.NextSeq(), c.keepsSeries ? c.logged : 0) << c.name;
    EXPECT_EQ(box.Acked(), c.keepsSeries ? c.acked : 0) << c.name;
    EXPECT_GE(box.NextSeq(), box.Acked()) << c.name;
  }
}

// A mark of an older version gets a series once; its seqs stay.
TEST_F(Outbox, AnOlderMarkGetsASeriesOnceAndKeepsItsSeqs) {
  MakeLog(10);
  MarkFromRecordZero(7, 10007);
  std::string series;
  {
    TOutbox box(Data());
    ASSERT_EQ(box.Open(), TOutboxOpen::Ready);
    series = box.Series();
    EXPECT_TRUE(ValidSeries(series));
    EXPECT_EQ(box.Acked(), 7);
    EXPECT_EQ(box.NextSeq(), 10);
  }
  EXPECT_EQ(MarkOnDisk().Reserved, 10007);
  TOutbox again(Data());
  ASSERT_EQ(again.Open(), TOutboxOpen::Ready);
  EXPECT_EQ(again.Series(), series);
  ExpectSeqsOfRecords({0, 7, 9});
}

// Readings the trim moves away before they were sent are read from their
// archive by the same seq; the log's keep theirs.
TEST_F(Outbox, TrimKeepsEverySeqWithItsReading) {
  MakeLog(1000001);
  MarkFromRecordZero(500, 10500);
  InitStoreIn(dir_.Path());
  ASSERT_EQ(FileRecCount(Log()), 800000);
  TOutbox box(Data());
  ASSERT_EQ(box.Open(), TOutboxOpen::Ready);
  EXPECT_EQ(box.Acked(), 500);
  EXPECT_EQ(box.NextSeq(), 1000001);
  const TOutboxRead edge = box.Read(200000, 5);
  EXPECT_EQ(edge.Seq, 200000);
  EXPECT_EQ(edge.Recs.size(), 1u);  // the archive's last; the log's come next
  ExpectSeqsOfRecords({500, 200000, 200001, 1000000});
}

TEST_F(Outbox, TrimsThatDidNotLandChangeNoSeq) {
  MakeLog(1000001);
  MarkFromRecordZero();
  RenameFile = FailLogRename;
  InitStoreIn(dir_.Path());
  ExpectSeqsOfRecords({0, 200000, 1000000});
  AppendToLog(1000001, 1000006);
  InitStoreIn(dir_.Path());
  AppendToLog(1000006, 1000009);
  RenameFile = RenameOver;
  InitStoreIn(dir_.Path());
  ASSERT_EQ(FileRecCount(Log()), 800000);
  ASSERT_EQ(Archives().size(), 3u);
  ExpectSeqsOfRecords({0, 200000, 200001, 200005, 200006, 200008, 200009, 1000008});
}

TEST_F(Outbox, ReadingsOfARemovedArchiveArePassedOver) {
  MakeLog(1000001);
  MarkFromRecordZero();
  InitStoreIn(dir_.Path());
  fs::remove(Data() + Archives().at(0));
  TOutbox box(Data());
  ASSERT_EQ(box.Open(), TOutboxOpen::Ready);
  const TOutboxRead r = box.Read(10, 2);
  EXPECT_EQ(r.Seq, 200001);
  ASSERT_EQ(r.Recs.size(), 2u);
  EXPECT_EQ(r.Recs[0].Plus, 200001);
}

// A log replaced or removed by hand: its readings are the history of a new
// series, which starts with the next reading.
TEST_F(Outbox, AnotherLogStartsANewSeries) {
  MakeLog(10);
  std::string series;
  {
    TOutbox box(Data());
    ASSERT_EQ(box.Open(), TOutboxOpen::Ready);
    AppendToLog(10, 11);
    ASSERT_TRUE(box.Commit(0));
    series = box.Series();
  }
  for (const int32_t records : {3, 0}) {
    WriteBytes(Log(), SyntheticBytes(50, 50 + records));
    TOutbox box(Data());
    ASSERT_EQ(box.Open(), TOutboxOpen::Ready);
    EXPECT_NE(box.Series(), series) << records;
    EXPECT_EQ(box.NextSeq(), 0) << records;
    EXPECT_EQ(box.Acked(), 0) << records;
    series = box.Series();
  }
}

TEST_F(Outbox, DamagedMarkStopsPublishingNotTheTrim) {
  const std::string marks[] = {"",
                               "velm-seq 2\n",
                               "velm-seq 1\norigin x -\n",
                               "velm-seq 1\narchive 0 5 ../../etc/passwd\n",
                               "velm-seq 1\nacked -4\n",
                               "velm-seq 1\norigin 0 abc\n",
                               "velm-seq 1\nwhat 1\n",
                               "velm-seq 1\nseries 3F9A0C1D2B4E5F60\n",
                               "velm-seq 1\nseries 3f9a\n",
                               "velm-seq 1\nreserved -1\n",
                               "velm-seq 1\narchive -5 -1 Ions_2009-07-06_2009-07-08.dat\n",
                               std::string("velm-seq 1\narchive 0 5 Io\0ns.dat\n", 33)};
  for (const std::string& text : marks) {
    MakeLog(1000001);
    WriteBytes(Mark(), text);
    TOutbox box(Data());
    EXPECT_EQ(box.Open(), TOutboxOpen::Damaged) << text;
    EXPECT_NE(box.Problem().find("is damaged"), std::string::npos);
    InitStoreIn(dir_.Path());
    EXPECT_EQ(FileRecCount(Log()), 800000) << text;
  }
}

TEST(OutboxMark, TextRoundTrip) {
  TOutboxMark m;
  m.Series = "3f9a0c1d2b4e5f60";
  m.Origin = -200001;
  m.FirstRec = RecHex(SyntheticRec(1));
  m.PrevOrigin = -400002;
  m.PrevFirstRec = RecHex(SyntheticRec(0));
  m.Acked = 12;
  m.Reserved = 10012;
  m.Archives = {{-400002, 200001, "Ions_2009-07-06_2009-07-08.dat"}};
  const std::optional<TOutboxMark> back = ParseMark(MarkText(m));
  ASSERT_TRUE(back);
  EXPECT_EQ(MarkText(*back), MarkText(m));
}

}  // namespace
