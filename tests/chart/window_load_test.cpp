/*
 * Loads a window of records from a log into Field and the chart lines, and checks which records
 * land on which points. FilePos, AvgCount, PixStep and the plot size must be set before the call,
 * as they decide where the window starts and how many records share a point. Synthetic records
 * carry their own index in Plus, so a value read back names its record. The later tests cover
 * sources without records, which must leave the previous window in place, and the inputs that end
 * in an ERunError.
 */
#include "chart/window_load.h"

#include <limits>

#include "chart_fixture.h"

namespace {

class WindowLoadTest : public ChartTest {
 protected:
  // Sets the view fields before loading, since the loader reads them. A failed ASSERT_TRUE leaves
  // just this helper, and the calling test goes on.
  void Load(int32_t recCount, double filePos, int32_t avgCount = 1, int32_t pixStep = 1) {
    WriteSyntheticLog(Path("log.dat"), recCount);
    Field->FilePos = filePos;
    Field->AvgCount = avgCount;
    Field->PixStep = pixStep;
    ASSERT_TRUE(LoadFileWindow(Path("log.dat")));
  }
};

// DataWidth is in pixels, FirstPoint is an index into Points, and WinStart and WinCount are in
// records.
struct WindowCase {
  int32_t recCount;
  double filePos;
  int32_t avgCount, pixStep;
  int32_t firstPoint, dataWidth, winStart, winCount;
  int32_t firstPlus, lastPlus;  // means of the first and the last drawn point
  int32_t lastRec;              // the last record under the last drawn point
};

// W = 522 throughout; the synthetic record i has Plus i.
TEST_F(WindowLoadTest, WindowArithmetic) {
  // The window starts at RecCount * FilePos less half the points times AvgCount. For 1000 records
  // at 0.5 that is 500 - 261 = 239. With AvgCount 3 it is 500 - 783 = -283, so point 95 is the
  // first drawn, over records 2 to 4 with mean 3. Point 427 starts at record 998 and has just two
  // records left, whose mean 998.5 is cut to 998.
  const WindowCase cases[] = {
      {1000, 0.5, 1, 1, 0, 522, 239, 523, 239, 760, 760},
      {1000, 1.0, 1, 1, 0, 261, 739, 261, 739, 999, 999},
      {1000, 0.0, 1, 1, 262, 522, 0, 261, 1, 260, 260},
      {1000, 1.0, 10, 1, 162, 261, 0, 1000, 14, 994, 999},
      {1000, 0.5, 1, 3, 0, 522, 413, 175, 413, 586, 586},
      {10, 1.0, 1, 1, 252, 261, 0, 10, 1, 9, 9},
      {1000, 0.5, 3, 1, 95, 428, 0, 1000, 3, 998, 999},
      {1001, 0.5, 1, 1, 0, 522, 239, 523, 239, 760, 760},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.recCount << " records, FilePos " << c.filePos
                                    << ", AvgCount " << c.avgCount << ", PixStep " << c.pixStep);
    Load(c.recCount, c.filePos, c.avgCount, c.pixStep);
    const TGrField& f = *Field;
    EXPECT_EQ(f.RecCount, c.recCount);
    EXPECT_EQ(f.FirstRec.Plus, 0);
    EXPECT_EQ(f.LastRec.Plus, c.recCount - 1);
    EXPECT_EQ(f.FirstPoint, c.firstPoint);
    EXPECT_EQ(f.DataWidth, c.dataWidth);
    EXPECT_EQ(f.WinStart, c.winStart);
    EXPECT_EQ(f.WinCount, c.winCount);
    EXPECT_EQ(f.WinFirst.Plus, c.winStart);
    EXPECT_EQ(f.WinLast.Plus, c.winStart + c.winCount - 1);
    // DataWidth counts pixels, so it is divided by PixStep to get a point index: 522 / 3 - 1 =
    // 173.
    const int32_t last = f.DataWidth / f.PixStep - 1;
    EXPECT_EQ(f.Points[f.FirstPoint].Plus, c.firstPlus);
    EXPECT_EQ(f.Points[last].Plus, c.lastPlus);
    // A point that averages several records takes the time of the last of them.
    EXPECT_EQ(f.Points[last].Time, SyntheticRec(c.lastRec).Time);
  }
}

TEST_F(WindowLoadTest, PointsAndLines) {
  Load(1000, 0.5, 1, 3);  // start 413, 522 points loaded 3 pixels apart
  // Points beyond the drawn 174 are loaded as well, up to index 521, which lies at x = 1563.
  for (int32_t i : {0, 1, 173, 521}) {
    const TIonRec rec = SyntheticRec(413 + i);
    EXPECT_EQ(Field->Points[i].Plus, rec.Plus);
    EXPECT_EQ(Field->Points[i].Time, rec.Time);
    EXPECT_EQ(LinePlus->Pts[i].x, 3 * i);
    EXPECT_EQ(LinePlus->Pts[i].y, rec.Plus);
    EXPECT_EQ(LineMinus->Pts[i].x, 3 * i);
    EXPECT_EQ(LineMinus->Pts[i].y, rec.Minus);
    EXPECT_EQ(LineRatio->Pts[i].x, 3 * i);
  }
  // Loading stops after W = 522 points.
  EXPECT_EQ(Field->Points[522].Time, 0.0);
}

TEST_F(WindowLoadTest, PointsPastTheEndAreZeroRecords) {
  Load(1000, 0.5);
  // The start moves to 739, so point 260 holds record 999 and the points after it must be cleared;
  // otherwise they would still show records 500 and up from the first load.
  Load(1000, 1.0);  // the right half now lies past the end
  EXPECT_EQ(Field->Points[260].Plus, 999);
  EXPECT_EQ(Field->Points[261].Time, 0.0);
  EXPECT_EQ(Field->Points[261].Plus, 0);
  EXPECT_EQ(Field->Points[521].Time, 0.0);
}

TEST_F(WindowLoadTest, SourceWithoutRecordsChangesNothing) {
  Load(1000, 0.5);
  // A marker value that a load would overwrite, so it shows whether the lines were touched.
  LinePlus->Pts[5].y = -77;
  for (const std::string& bad : {Path("missing.dat"), Path("odd.dat"), Path("empty.dat")}) {
    // 17 bytes are one record and a spare byte; a size that is not a multiple of 16 is refused as
    // a whole.
    WriteBytes(Path("odd.dat"), std::string(17, '\0'));
    WriteBytes(Path("empty.dat"), "");
    EXPECT_FALSE(LoadFileWindow(bad));
    EXPECT_EQ(Field->RecCount, 1000);
    EXPECT_EQ(Field->WinStart, 239);
    EXPECT_EQ(Field->WinCount, 523);
    EXPECT_EQ(Field->Points[0].Plus, 239);
    EXPECT_EQ(LinePlus->Pts[5].y, -77);
  }
}

// Positions are relative to CounterBase: of 1005 records the last 5 count, numbered 0 to 4. With
// the start at -256, point 257 is record 1 of these, which is 1001 in the file.
TEST_F(WindowLoadTest, CounterSourceReadsFromCounterBase) {
  WriteSyntheticLog(CounterFile, 1005);
  CounterBase = 1000;
  Field->FilePos = 1.0;
  Field->AvgCount = 1;
  Field->PixStep = 1;
  ASSERT_TRUE(LoadCounterWindow());
  const TGrField& f = *Field;
  EXPECT_EQ(f.RecCount, 5);
  EXPECT_EQ(f.FirstRec.Plus, 1000);
  EXPECT_EQ(f.LastRec.Plus, 1004);
  EXPECT_EQ(f.FirstPoint, 257);  // start 5 - 261 = -256
  EXPECT_EQ(f.DataWidth, 261);
  EXPECT_EQ(f.WinStart, 0);
  EXPECT_EQ(f.WinCount, 5);
  EXPECT_EQ(f.WinFirst.Plus, 1000);
  EXPECT_EQ(f.WinLast.Plus, 1004);
  EXPECT_EQ(f.Points[257].Plus, 1001);
  EXPECT_EQ(f.Points[260].Plus, 1004);
  // Before the first point the counter log of earlier runs shows through.
  EXPECT_EQ(f.Points[256].Plus, 1000);
}

TEST_F(WindowLoadTest, CounterSourceWithoutReadingsChangesNothing) {
  WriteSyntheticLog(CounterFile, 1000);
  // Equal to the number of records in the log, so nothing has been added since the base.
  CounterBase = 1000;
  Field->FilePos = 1.0;
  Field->AvgCount = 1;
  Field->PixStep = 1;
  Field->WinCount = 42;
  EXPECT_FALSE(LoadCounterWindow());
  EXPECT_EQ(Field->WinCount, 42);
  EXPECT_EQ(Field->DataWidth, 0);
}

// Two such values add up to 4294967294, which does not fit the 32-bit sum behind the mean.
TEST_F(WindowLoadTest, OverflowingMeanIsARunError) {
  const int32_t big = std::numeric_limits<int32_t>::max();
  WriteRecs(Path("big.dat"), std::vector<TIonRec>(100, TIonRec{45000.0, big, big}));
  Field->FilePos = 0.5;
  Field->AvgCount = 2;
  Field->PixStep = 1;
  EXPECT_THROW(LoadFileWindow(Path("big.dat")), ERunError);
}

TEST_F(WindowLoadTest, PlotWiderThanThePointArrayIsARunError) {
  // W is right less left, 10004 - 2. The log has 20000 records, so it is the width and not a lack
  // of data that stops the load.
  SetPlot(2, 2, 10004, 208);  // W = 10002
  WriteSyntheticLog(Path("log.dat"), 20000);
  Field->FilePos = 0.5;
  Field->AvgCount = 1;
  Field->PixStep = 1;
  EXPECT_THROW(LoadFileWindow(Path("log.dat")), ERunError);
}

}  // namespace
