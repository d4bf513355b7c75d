// Files under names beyond ASCII, as users' folders on Windows often have.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "store/store.h"
#include "temp_dir.h"

namespace {

// The names are spelled as UTF-8 bytes, so they don't depend on how the source is read. A hex
// escape runs on through following hex digits; the letters and spaces after these escapes are ones
// that end it.
constexpr char kFolder[] =
    "Messungen \xC3\x9C\xC3\xA4 \xE6\xB8\xAC\xE5\xAE\x9A";  // "Messungen Üä 測定"

TEST(Files, NamesBeyondAsciiWorkThroughout) {
  TempDir dir;
  const std::string folder = dir.Path() + kFolder;
  ASSERT_TRUE(EnsureDirectory(folder));
  EXPECT_TRUE(DirectoryExists(folder));
  const std::string path = folder + "/Ionen \xC3\xA9t\xC3\xA9.dat";
  ASSERT_TRUE(WriteFileInOneStep(path, folder + "/Ionen.tmp", 0644,
                                 [](const TFile& f) { return f.WriteAll("abcd", 4); }));
  EXPECT_TRUE(FileExists(path));
  // The second name is a working file, which must be gone once the content stands under the first.
  EXPECT_FALSE(PathTaken(folder + "/Ionen.tmp"));
  EXPECT_TRUE(SameFile(path, folder + "/./Ionen \xC3\xA9t\xC3\xA9.dat"));
  const std::vector<std::string> names = FileNamesIn(folder);
  EXPECT_EQ(names, std::vector<std::string>{"Ionen \xC3\xA9t\xC3\xA9.dat"});
  EXPECT_EQ(ReadBytes(path), "abcd");
}

TEST(Files, TheStoreRunsInAFolderBeyondAscii) {
  TempDir dir;
  // Unlike the folder above, this one ends in a slash, the form in which the store is given its
  // folder.
  const std::string folder = dir.Path() + kFolder + "/";
  ASSERT_TRUE(EnsureDirectory(folder));
  InitStoreIn(folder);
  for (int32_t i = 0; i < 3; ++i) AppendCounterRec(SyntheticRec(i));
  EXPECT_EQ(FileRecCount(CounterFile), 3);
  Cfg.PortNum = 3;
  SaveCfg();
  // Clears the settings in memory, so that the 3 below can come only from the file.
  Cfg = TCfgRec{};
  ASSERT_TRUE(LoadCfg());
  EXPECT_EQ(Cfg.PortNum, 3);
}

TEST(Files, AppendsGoToTheEndAndATruncateCutsBack) {
  TempDir dir;
  const std::string path = dir.Path() + "log.dat";
  WriteBytes(path, "0123456789");
  {
    const TFile f = OpenRegular(path, TFileAccess::Append);
    ASSERT_TRUE(f.IsOpen());
    EXPECT_TRUE(f.WriteAll("ab", 2));
    // The 10 bytes there plus 2 appended make 12; cutting to 11 then drops just the b.
    EXPECT_EQ(f.Size(), 12);
    EXPECT_TRUE(f.Truncate(11));
  }
  EXPECT_EQ(ReadBytes(path), "0123456789a");
  const TFile r = OpenRegular(path, TFileAccess::Read);
  char buf[4] = {};
  // Four bytes are asked for at offset 9 of 11, so the read comes back short with 2. Wholly past
  // the end it gives 0.
  EXPECT_EQ(r.ReadAt(9, buf, sizeof buf), 2);
  EXPECT_EQ(std::string(buf, 2), "9a");
  EXPECT_EQ(r.ReadAt(100, buf, sizeof buf), 0);
}

TEST(Files, FoldersAndMissingFilesAreNotOpened) {
  TempDir dir;
  EXPECT_FALSE(OpenRegular(dir.Path(), TFileAccess::Read).IsOpen());
  EXPECT_FALSE(OpenRegular(dir.Path() + "missing.dat", TFileAccess::Read).IsOpen());
  EXPECT_FALSE(CreateRegular(dir.Path()).IsOpen());
}

}  // namespace
