#include "store/store.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>

#include "store/file_io.h"
#include "store/ion_rec.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Runs body as a separate start of the program, in a forked child; the
// child's wait status.
int InChild(const std::function<void()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  return status;
}

// A disk that is full once a file reaches bytes; for a child only.
void LimitFileSize(rlim_t bytes) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &limit);
}

class Store : public ::testing::Test {
 protected:
  void SetUp() override { Cfg = TCfgRec{}; }
  void TearDown() override {
    Cfg = TCfgRec{};
    RenameFile = std::rename;
  }
  std::string Log() const { return dir_.Path() + "DATA/Ions.dat"; }
  void MakeLog(int32_t records, int extraBytes = 0) {
    fs::create_directory(dir_.Path() + "DATA");
    WriteSyntheticLog(Log(), records, extraBytes);
  }
  TempDir dir_;
};

TEST_F(Store, FirstStartInAnEmptyFolder) {
  InitStoreIn(dir_.Path());
  EXPECT_TRUE(fs::is_directory(dir_.Path() + "DATA"));
  EXPECT_TRUE(fs::is_directory(dir_.Path() + "User"));
  EXPECT_EQ(SizeOf(Log()), 0);
  EXPECT_EQ(CounterFile, Log());
  EXPECT_EQ(InputFile, CounterFile);
  EXPECT_EQ(CfgFile, dir_.Path() + "velm.cfg");
  EXPECT_EQ(BmpFile, dir_.Path() + "User/Ions.bmp");
  EXPECT_EQ(TxtFile, dir_.Path() + "User/Ions.txt");
  EXPECT_FALSE(LoadCfg());
}

TEST_F(Store, TrimKeepsTheNewestRecords) {
  const struct {
    int32_t records;
    int extra;
    int64_t sizeAfter;
  } cases[] = {{1000000, 0, 16000000}, {1000001, 0, 12800000}, {1000001, 8, 12800008}};
  for (const auto& c : cases) {
    MakeLog(c.records, c.extra);
    InitStoreIn(dir_.Path());
    EXPECT_EQ(SizeOf(Log()), c.sizeAfter) << c.records;
    const int32_t first = c.records > 1000000 ? c.records - 800000 : 0;
    EXPECT_EQ(ReadAvgRec(Log(), 0, 1).Plus, first);
    EXPECT_EQ(ReadAvgRec(Log(), int32_t(c.sizeAfter / 16) - 1, 1).Plus, c.records - 1);
    EXPECT_FALSE(fs::exists(dir_.Path() + "DATA/Ions.tmp"));
  }
}

TEST_F(Store, FailedTrimLeavesTheLogIntact) {
  MakeLog(1000001);
  const std::string before = ReadBytes(Log());

  fs::create_directory(dir_.Path() + "DATA/Ions.tmp");  // the temporary file cannot be made
  InitStoreIn(dir_.Path());
  EXPECT_TRUE(ReadBytes(Log()) == before);
  fs::remove(dir_.Path() + "DATA/Ions.tmp");

  RenameFile = [](const char*, const char*) { return -1; };
  InitStoreIn(dir_.Path());
  EXPECT_TRUE(ReadBytes(Log()) == before);
  EXPECT_FALSE(fs::exists(dir_.Path() + "DATA/Ions.tmp"));
}

TEST_F(Store, SettingsFilesOfAnyLength) {
  InitStoreIn(dir_.Path());
  std::string bytes(1000, '\0');
  for (size_t i = 0; i < bytes.size(); i += 4) bytes[i] = static_cast<char>(i / 4 + 1);
  const struct {
    size_t length;
    int32_t portNum, pageIndex, flags;
    uint8_t paramVisible;
  } cases[] = {{40, 10, 0, 0, 0}, {68, 10, 11, 16, 17}, {1000, 10, 11, 16, 17}, {0, 0, 0, 0, 0}};
  for (const auto& c : cases) {
    Cfg = TCfgRec{};
    WriteBytes(CfgFile, bytes.substr(0, c.length));
    EXPECT_TRUE(LoadCfg());
    EXPECT_EQ(Cfg.PortNum, c.portNum) << c.length;
    EXPECT_EQ(Cfg.PageIndex, c.pageIndex) << c.length;
    EXPECT_EQ(Cfg.Flags, c.flags) << c.length;
    EXPECT_EQ(Cfg.MonVisible, c.paramVisible) << c.length;
  }
}

TEST_F(Store, SettingsRoundTripByteForByte) {
  InitStoreIn(dir_.Path());
  for (size_t i = 0; i < sizeof Cfg; ++i) reinterpret_cast<uint8_t*>(&Cfg)[i] = uint8_t(i * 7);
  const TCfgRec saved = Cfg;
  SaveCfg();
  EXPECT_EQ(SizeOf(CfgFile), 68);
  Cfg = TCfgRec{};
  EXPECT_TRUE(LoadCfg());
  EXPECT_EQ(std::memcmp(&Cfg, &saved, sizeof Cfg), 0);
}

TEST_F(Store, UnfinishedSaveKeepsThePreviousSettings) {
  InitStoreIn(dir_.Path());
  Cfg.PortNum = 3;
  SaveCfg();
  const std::string before = ReadBytes(CfgFile);
  ASSERT_EQ(before.size(), 68u);
  Cfg.PortNum = 4;
  const std::function<void()> failures[] = {
      [] { LimitFileSize(10); },  // a full disk
      [] { RenameFile = [](const char*, const char*) { return -1; }; },
  };
  for (const auto& fail : failures) {
    EXPECT_EQ(InChild([&] {
                fail();
                SaveCfg();
              }),
              0);
    EXPECT_EQ(ReadBytes(CfgFile), before);
    EXPECT_FALSE(fs::exists(dir_.Path() + "velm.tmp"));
  }
}

TEST_F(Store, UnreadableSettingsStillCountAsPresent) {
  InitStoreIn(dir_.Path());
  mkfifo(CfgFile.c_str(), 0644);  // must neither block nor be read
  EXPECT_TRUE(LoadCfg());
  EXPECT_EQ(Cfg.PortNum, 0);
}

TEST(ChangeExt, ReplacesFromTheLastDot) {
  const struct {
    const char *path, *ext, *result;
  } cases[] = {{"/x/Sel.dat", "txt", "/x/Sel.txt"},
               {"a.b.c", "tmp", "a.b.tmp"},
               {"/x/Sel", "txt", "/x/Sel.txt"},
               {"/my.folder/Sel", "txt", "/my.txt"},
               {"", "tmp", ".tmp"}};
  for (const auto& c : cases) EXPECT_EQ(ChangeExt(c.path, c.ext), c.result) << c.path;
}

}  // namespace
