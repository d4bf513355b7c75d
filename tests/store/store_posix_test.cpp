// The store where only Linux can make the case: a separate start in a
// forked child, a crash, file-size limits, read-only folders, FIFOs.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include "store_fixture.h"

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

TEST_F(Store, ReadOnlyDataFolderLeavesTheLogUntrimmed) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder";
  MakeLog(1000001);
  const std::string before = ReadBytes(Log());
  fs::permissions(Data(), fs::perms::owner_read | fs::perms::owner_exec);
  InitStoreIn(dir_.Path());
  fs::permissions(Data(), fs::perms::owner_all);
  EXPECT_TRUE(ReadBytes(Log()) == before);
  EXPECT_TRUE(Archives().empty());
  EXPECT_FALSE(fs::exists(Data() + "Ions.tmp"));
}

TEST_F(Store, FullDiskAtTheTrimLeavesItToTheNextStart) {
  // The archive itself does not fit, or the archive fits and the log's tail does not.
  const struct {
    rlim_t room;
    size_t archives;
  } cases[] = {{1000000, 0}, {6000000, 1}};
  for (const auto& c : cases) {
    MakeLog(1000001);
    const std::string before = ReadBytes(Log());
    EXPECT_EQ(InChild([&] {
                LimitFileSize(c.room);
                InitStoreIn(dir_.Path());
              }),
              0);
    EXPECT_TRUE(ReadBytes(Log()) == before) << c.room;
    EXPECT_EQ(Archives().size(), c.archives) << c.room;
    EXPECT_FALSE(fs::exists(Data() + "Ions.tmp"));

    InitStoreIn(dir_.Path());
    EXPECT_EQ(Archives(), std::vector<std::string>{kFirstArchive});
    EXPECT_EQ(FileRecCount(Log()), 800000);
    ExpectEachRecordOnce(1000001);
  }
}

TEST_F(Store, CrashBeforeTheLogIsReplacedArchivesNothingTwice) {
  MakeLog(1000001);
  const int status = InChild([&] {
    RenameFile = [](const char* from, const char* to) {
      if (RenamesTheLog(to)) raise(SIGKILL);
      return RenameOver(from, to);
    };
    InitStoreIn(dir_.Path());
  });
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(FileRecCount(Log()), 1000001);
  EXPECT_EQ(Archives(), std::vector<std::string>{kFirstArchive});

  InitStoreIn(dir_.Path());
  EXPECT_EQ(Archives(), std::vector<std::string>{kFirstArchive});
  EXPECT_EQ(SizeOf(Log()), 12800000);
  EXPECT_FALSE(fs::exists(Data() + "Ions.tmp"));
  ExpectEachRecordOnce(1000001);
}

TEST_F(Store, FullDiskAtTheSaveKeepsThePreviousSettings) {
  const std::string saved = SavedThenChangedSettings();
  EXPECT_EQ(InChild([] {
              LimitFileSize(10);
              SaveCfg();
            }),
            0);
  ExpectSettingsFile(saved);
}

TEST_F(Store, UnreadableSettingsStillCountAsPresent) {
  InitStoreIn(dir_.Path());
  mkfifo(CfgFile.c_str(), 0644);  // must neither block nor be read
  EXPECT_TRUE(LoadCfg());
  EXPECT_EQ(Cfg.PortNum, 0);
}

}  // namespace
