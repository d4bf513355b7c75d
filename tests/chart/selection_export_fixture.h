// The selection export from in.dat to sel.dat and sel.txt, and the checks of
// the targets a user chooses, in a fresh program folder.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "chart/selection_export.h"
#include "chart_fixture.h"
#include "common/ole_date.h"

class SelectionExportTest : public ChartTest {
 protected:
  void SetUp() override {
    ChartTest::SetUp();
    InputFile = Path("in.dat");
    SelFile = Path("sel.dat");
    TxtFile = Path("sel.txt");
    Field->FromFile = true;
  }
  void Select(int32_t winStart, int32_t winCount) {
    Field->WinStart = winStart;
    Field->WinCount = winCount;
  }
  static std::string Bytes(const std::vector<TIonRec>& recs) {
    return std::string(reinterpret_cast<const char*>(recs.data()), recs.size() * sizeof(TIonRec));
  }
  // The input file of 10 records, all of them selected.
  void SelectWholeInput() {
    WriteSyntheticLog(InputFile, 10);
    Select(0, 10);
  }
  // A spelling of the input file as either target: refused, nothing written.
  void ExpectRefusedAsTarget(const std::string& spelling) {
    SCOPED_TRACE(spelling);
    const std::string original = ReadBytes(InputFile);
    messages_.clear();
    SelFile = spelling;
    TxtFile = Path("other.txt");
    ExportSelection(fs_);
    EXPECT_EQ(messages_, std::vector<std::string>{"Can''t write file"});
    EXPECT_EQ(ReadBytes(InputFile), original);
    EXPECT_EQ(SizeOf(TxtFile), -1);  // nothing created
    SelFile = Path("other.dat");
    TxtFile = spelling;
    ExportSelection(fs_);
    EXPECT_EQ(SizeOf(SelFile), -1);
    EXPECT_EQ(ReadBytes(InputFile), original);
  }
  const double kMidnight = EncodeOleDate({2024, 3, 5, 0, 0, 0, 0});
  const double kAfternoon = EncodeOleDate({2024, 3, 5, 14, 7, 9, 0});
};

class SelectionTargetsTest : public SelectionExportTest {
 protected:
  struct TCase {
    std::string input;
    std::string chosen;
    std::string refusal;
  };
  // The refusal of each chosen name while its input is charted; no file of
  // the program folder changes.
  void ExpectRefusals(const std::vector<TCase>& cases) {
    const auto before = Files();
    for (const TCase& c : cases) {
      InputFile = c.input;
      EXPECT_EQ(SelectionTargetsRefusal(SelectionTargets(c.chosen)), c.refusal) << c.chosen;
    }
    EXPECT_EQ(Files(), before);
  }

 private:
  // Every file of the program folder with its contents.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.Path()))
      if (e.is_regular_file()) files[e.path().string()] = ReadBytes(e.path().string());
    return files;
  }
};
