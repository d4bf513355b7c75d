#include "net/outbox.h"

#include <gtest/gtest.h>

#include "store/store_fixture.h"

namespace {

// Synthetic records carry their own index in Plus; with a first mark made
// on a fresh log, that index is also their seq.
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

TEST_F(Outbox, FirstMarkBeginsAfterTheLogsHistory) {
  MakeLog(5);
  TOutbox box(Data());
  ASSERT_EQ(box.Open(), TOutboxOpen::Ready);
  EXPECT_EQ(box.NextSeq(), 5);
  EXPECT_EQ(box.Acked(), 5);
  AppendToLog(5, 7);
  EXPECT_EQ(box.NextSeq(), 7);
  EXPECT_EQ(box.SeqOfNewest(SyntheticRec(6)), 6);
  EXPECT_EQ(box.SeqOfNewest(SyntheticRec(5)), std::nullopt);
  const TOutboxRead r = box.Read(5, 10);
  EXPECT_EQ(r.Seq, 5);
  ASSERT_EQ(r.Recs.size(), 2u);
  EXPECT_EQ(r.Recs[1].Plus, 6);
  EXPECT_TRUE(box.Read(7, 10).Recs.empty());
}

TEST_F(Outbox, AcknowledgedAndReservedSeqsSurviveARestart) {
  MakeLog(10);
  {
    TOutbox box(Data());
    ASSERT_EQ(box.Open(), TOutboxOpen::Ready);
    AppendToLog(10, 20);
    ASSERT_TRUE(box.Reserve(12));
    box.SetAcked(13);
    box.Flush();
  }
  const std::optional<TOutboxMark> mark = ParseMark(ReadBytes(Mark()));
  ASSERT_TRUE(mark);
  EXPECT_EQ(mark->Acked, 13);
  EXPECT_GT(mark->Reserved, 12);
  TOutbox again(Data());
  ASSERT_EQ(again.Open(), TOutboxOpen::Ready);
  EXPECT_EQ(again.Acked(), 13);
  EXPECT_EQ(again.NextSeq(), 20);
}

// Readings the trim moves away before they were sent are read from their
// archive by the same seq; the log's keep theirs.
TEST_F(Outbox, TrimKeepsEverySeqWithItsReading) {
  MakeLog(1000001);
  {
    TOutbox box(Data());
    ASSERT_EQ(box.Open(), TOutboxOpen::Ready);
  }
  TOutboxMark unsent = *ParseMark(ReadBytes(Mark()));
  unsent.Acked = 500;
  WriteBytes(Mark(), MarkText(unsent));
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
  {
    TOutbox box(Data());
    ASSERT_EQ(box.Open(), TOutboxOpen::Ready);
  }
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
  {
    TOutbox box(Data());
    ASSERT_EQ(box.Open(), TOutboxOpen::Ready);
  }
  InitStoreIn(dir_.Path());
  fs::remove(Data() + Archives().at(0));
  TOutbox box(Data());
  ASSERT_EQ(box.Open(), TOutboxOpen::Ready);
  const TOutboxRead r = box.Read(10, 2);
  EXPECT_EQ(r.Seq, 200001);
  ASSERT_EQ(r.Recs.size(), 2u);
  EXPECT_EQ(r.Recs[0].Plus, 200001);
}

// A log replaced or removed by hand: its readings are history, and seqs go
// on above every one that may have reached the broker.
TEST_F(Outbox, AnotherLogGetsSeqsAboveAllEverSent) {
  MakeLog(10);
  int64_t reserved = 0;
  {
    TOutbox box(Data());
    ASSERT_EQ(box.Open(), TOutboxOpen::Ready);
    ASSERT_TRUE(box.Reserve(10));
    reserved = ParseMark(ReadBytes(Mark()))->Reserved;
  }
  for (const int32_t records : {3, 0}) {
    WriteBytes(Log(), SyntheticBytes(50, 50 + records));
    TOutbox box(Data());
    ASSERT_EQ(box.Open(), TOutboxOpen::Ready);
    EXPECT_EQ(box.NextSeq(), reserved + records) << records;
    EXPECT_EQ(box.Acked(), box.NextSeq());
    reserved = box.NextSeq();
  }
}

TEST_F(Outbox, DamagedMarkStopsPublishingNotTheTrim) {
  const std::string marks[] = {"",
                               "velm-seq 2\n",
                               "velm-seq 1\norigin x -\n",
                               "velm-seq 1\narchive 0 5 ../../etc/passwd\n",
                               "velm-seq 1\nacked -4\n",
                               "velm-seq 1\norigin 0 abc\n",
                               "velm-seq 1\nwhat 1\n"};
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
  m.Origin = 200001;
  m.FirstRec = RecHex(SyntheticRec(1));
  m.PrevOrigin = 0;
  m.PrevFirstRec = RecHex(SyntheticRec(0));
  m.Acked = 12;
  m.Reserved = 10012;
  m.Archives = {{0, 200001, "Ions_2009-07-06_2009-07-08.dat"}};
  const std::optional<TOutboxMark> back = ParseMark(MarkText(m));
  ASSERT_TRUE(back);
  EXPECT_EQ(MarkText(*back), MarkText(m));
}

}  // namespace
