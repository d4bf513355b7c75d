/*
 * Runs ExportSelection over logs written by each test and compares the binary and text results
 * with expected bytes or sizes, then checks which chosen names are refused as targets. The order
 * is to write the input, set the paths and the window, then export, because the call itself gets
 * none of these as arguments. A failure shows as an entry in messages_, as an ERunError or, for
 * chosen names, as a refusal text. File sizes after a failure tell how far the export got.
 */
#include <algorithm>
#include <cmath>

#include "selection_export_fixture.h"

namespace {

// The binary copy keeps the raw values, even Plus -5, while the text is clamped: a negative Plus
// prints as 0,00 and a Minus of 0 counts as 1, printed as 0,01. That also keeps the percentage
// free of a division by zero.
TEST_F(SelectionExportTest, TextFieldsAndClamps) {
  const std::vector<TIonRec> recs = {
      {kAfternoon, 12345, 6789}, {kMidnight, -5, 0}, {kAfternoon, 5000, 0}, {kAfternoon, 50000, 0}};
  WriteRecs(InputFile, recs);
  Select(0, 4);
  ExportSelection(fs_);
  EXPECT_EQ(ReadBytes(SelFile), Bytes(recs));
  // The last column is Plus * 100 / Minus: 12345 * 100 / 6789 gives 181,84. Numbers keep six
  // significant digits, so 500000,00 still prints in full while 5000000 turns into 5E6. A time at
  // midnight prints the date alone.
  EXPECT_EQ(ReadBytes(TxtFile),
            "05.03.2024 14:07:09\t123,45\t67,89\t181,84\n"
            "05.03.2024\t0,00\t0,01\t0,00\n"
            "05.03.2024 14:07:09\t50,00\t0,01\t500000,00\n"
            "05.03.2024 14:07:09\t500,00\t0,01\t5E6\n");
  EXPECT_TRUE(messages_.empty());
}

// A window may reach beyond the log: records 8 and 9 exist, and the third is exported as a zero
// record, so the file still has WinCount records. Time 0 is day zero of OLE dates, 30.12.1899.
TEST_F(SelectionExportTest, RangeFromWinStartAndRecordsPastTheEnd) {
  WriteSyntheticLog(InputFile, 10);
  Select(8, 3);  // the third record lies past the end
  ExportSelection(fs_);
  EXPECT_EQ(ReadBytes(SelFile), Bytes({SyntheticRec(8), SyntheticRec(9), TIonRec{}}));
  const std::string txt = ReadBytes(TxtFile);
  // Searching from size - 2 skips the final newline, so the match is the one before the last line.
  EXPECT_EQ(txt.substr(txt.rfind('\n', txt.size() - 2) + 1), "30.12.1899\t0,00\t0,01\t0,00\n");
}

TEST_F(SelectionExportTest, EmptyWindowCreatesEmptyFiles) {
  WriteSyntheticLog(InputFile, 10);
  WriteBytes(TxtFile, "old");
  Select(3, 0);
  ExportSelection(fs_);
  // Size 0 means created or cut to nothing; a file that does not exist would give -1.
  EXPECT_EQ(SizeOf(SelFile), 0);
  EXPECT_EQ(SizeOf(TxtFile), 0);
}

// Window positions in counter mode count from CounterBase, so WinStart 0 reads record 1000 of the
// log.
TEST_F(SelectionExportTest, CounterModeAddsCounterBase) {
  WriteSyntheticLog(CounterFile, 1005);
  InputFile = CounterFile;
  CounterBase = 1000;
  Field->FromFile = false;
  Select(0, 3);
  ExportSelection(fs_);
  EXPECT_EQ(ReadBytes(SelFile),
            Bytes({SyntheticRec(1000), SyntheticRec(1001), SyntheticRec(1002)}));
}

TEST_F(SelectionExportTest, RefusesTheInputFileHoweverSpelled) {
  SelectWholeInput();
  std::filesystem::create_hard_link(InputFile, Path("hard.dat"));
  for (const std::string& spelling : {Path("./in.dat"), Path("DATA/../in.dat"), Path("hard.dat")})
    ExpectRefusedAsTarget(spelling);
}

TEST_F(SelectionExportTest, NewTargetsAreNeverTheInputFile) {
  WriteSyntheticLog(InputFile, 2);
  Select(0, 2);
  ExportSelection(fs_);
  EXPECT_TRUE(messages_.empty());
  // Two records of 16 bytes each.
  EXPECT_EQ(SizeOf(SelFile), 32);
}

// The text target loses its old contents even though the first target could not be created, and
// the two targets together give one message.
TEST_F(SelectionExportTest, BothTargetsAreCreatedBeforeEitherIsChecked) {
  WriteSyntheticLog(InputFile, 2);
  Select(0, 2);
  SelFile = Path("no-such-folder/sel.dat");
  WriteBytes(TxtFile, "old contents");
  ExportSelection(fs_);
  EXPECT_EQ(messages_, std::vector<std::string>{"Can''t write file"});
  EXPECT_EQ(SizeOf(TxtFile), 0);
}

TEST_F(SelectionExportTest, UncreatableTextTargetLeavesAnEmptyLogFile) {
  WriteSyntheticLog(InputFile, 2);
  Select(0, 2);
  TxtFile = Path("no-such-folder/sel.txt");
  ExportSelection(fs_);
  EXPECT_EQ(messages_, std::vector<std::string>{"Can''t write file"});
  EXPECT_EQ(SizeOf(SelFile), 0);
}

// The product Plus * 100 must fit 32 bits: 21474836 gives 2147483600, just under 2147483647, and
// 21474837 gives 2147483700. By the time the error is thrown, both binary records and the first
// text line are in their files.
TEST_F(SelectionExportTest, PercentageOverflowStopsWithARunError) {
  WriteRecs(InputFile, {TIonRec{kAfternoon, 21474836, 1}, TIonRec{kAfternoon, 21474837, 1}});
  Select(0, 2);
  EXPECT_THROW(ExportSelection(fs_), ERunError);
  EXPECT_EQ(SizeOf(SelFile), 32);
  EXPECT_EQ(ReadBytes(TxtFile), "05.03.2024 14:07:09\t214748,00\t0,01\t2,14748E9\n");
}

// Neither NaN nor 1e300 is a usable date. The text they produce is left open; what counts is one
// line per record.
TEST_F(SelectionExportTest, ForeignTimesStillGiveALine) {
  WriteRecs(InputFile, {TIonRec{std::nan(""), 1, 1}, TIonRec{1e300, 1, 1}});
  Select(0, 2);
  ExportSelection(fs_);
  const std::string txt = ReadBytes(TxtFile);
  EXPECT_EQ(std::count(txt.begin(), txt.end(), '\n'), 2);
}

// A window of many buffers' worth, written in pieces: the same bytes as
// record by record.
TEST_F(SelectionExportTest, LargeWindowIsWrittenWhole) {
  constexpr int32_t kCount = 20000;
  WriteSyntheticLog(InputFile, kCount);
  Select(0, kCount);
  ExportSelection(fs_);
  EXPECT_EQ(ReadBytes(SelFile), ReadBytes(InputFile));
  std::string expected;
  for (int32_t i = 0; i < kCount; ++i) {
    const TIonRec r = SyntheticRec(i);
    // Repeats the export's lower bound of 1 for Minus, so the expected text follows the same rule.
    const int32_t m = std::max(r.Minus, 1);
    expected += DateTimeText(r.Time, fs_) + '\t' + FloatToStrFixed2(r.Plus / 100.0, fs_) + '\t' +
                FloatToStrFixed2(m / 100.0, fs_) + '\t' +
                FloatToStrFixed2(r.Plus * 100 / static_cast<double>(m), fs_) + '\n';
  }
  EXPECT_EQ(ReadBytes(TxtFile), expected);
}

// One chosen name stands for three files with the endings .dat, .txt and .bmp, and each is
// compared with the files in use. With pic.bmp as input, choosing pic.dat is refused because of
// its picture. Choosing sel.txt collides with the text file derived from it. An empty text means
// accepted, as for in.dat in another folder.
TEST_F(SelectionTargetsTest, InputFileCounterLogSettingsFileAndSharedTargetsAreRefused) {
  WriteSyntheticLog(InputFile, 3);
  WriteSyntheticLog(CounterFile, 3);
  WriteSyntheticLog(Path("pic.bmp"), 3);
  WriteBytes(CfgFile, std::string(68, '\1'));
  // Hard links give the same file a second name, so a comparison of paths alone would miss these
  // two cases.
  std::filesystem::create_hard_link(CounterFile, Path("counter.txt"));
  std::filesystem::create_hard_link(CfgFile, Path("settings.bmp"));
  ExpectRefusals({
      {InputFile, Path("DATA/../in.dat"), "File in.dat is input file"},
      {Path("pic.bmp"), Path("pic.dat"), "File pic.bmp is input file"},
      {InputFile, CounterFile, "File Ions.dat is counter log"},
      {InputFile, Path("counter.dat"), "File counter.txt is counter log"},
      {InputFile, Path("velm.cfg"), "File velm.cfg is settings file"},
      {InputFile, Path("settings.dat"), "File settings.bmp is settings file"},
      {InputFile, Path("sel.txt"), "File sel.txt is used twice"},
      {InputFile, Path("sel.bmp"), "File sel.bmp is used twice"},
      {InputFile, Path("sel.dat"), ""},
      {InputFile, Path("new-folder/in.dat"), ""},
  });
}

}  // namespace
