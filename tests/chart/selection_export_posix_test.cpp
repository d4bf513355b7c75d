// Exports where only Linux can make the case: symbolic links, file-size
// limits.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include "selection_export_fixture.h"

namespace {

TEST_F(SelectionExportTest, RefusesTheInputFileThroughASymbolicLink) {
  SelectWholeInput();
  ASSERT_EQ(::symlink(InputFile.c_str(), Path("link.dat").c_str()), 0);
  ExpectRefusedAsTarget(Path("link.dat"));
}

// A disk that fills up: both files end where the room ends, holding the
// start of what they would hold, and the export ends as a normal one.
TEST_F(SelectionExportTest, FullDiskCutsBothFilesWithoutAMessage) {
  constexpr int32_t kCount = 20000;
  constexpr rlim_t kRoom = 100003;
  WriteSyntheticLog(InputFile, kCount);
  Select(0, kCount);
  TxtFile = Path("whole.txt");
  ExportSelection(fs_);
  const std::string wholeText = ReadBytes(TxtFile);
  ASSERT_GT(wholeText.size(), kRoom);
  TxtFile = Path("sel.txt");
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = old;
  limit.rlim_cur = kRoom;
  setrlimit(RLIMIT_FSIZE, &limit);
  EXPECT_NO_THROW(ExportSelection(fs_));
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(ReadBytes(SelFile), ReadBytes(InputFile).substr(0, kRoom));
  EXPECT_EQ(ReadBytes(TxtFile), wholeText.substr(0, kRoom));
}

TEST_F(SelectionTargetsTest, TargetsSharedThroughASymbolicLinkAreRefused) {
  WriteSyntheticLog(InputFile, 3);
  WriteBytes(Path("linked.dat"), "x");
  ASSERT_EQ(::symlink(Path("linked.dat").c_str(), Path("linked.txt").c_str()), 0);
  ExpectRefusals({{InputFile, Path("linked.dat"), "File linked.txt is used twice"}});
}

}  // namespace
