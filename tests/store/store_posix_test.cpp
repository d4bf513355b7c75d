// The store where only Linux can make the case: a separate start in a
// forked child, a crash, file-size limits, read-only folders, FIFOs; and
// where the files of a run live, which the user's environment decides.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <optional>

#include "platform/folders.h"
#include "platform/serial_ports.h"
#include "store_fixture.h"

namespace {

// Sets an environment variable, or removes it for nullptr, while it lives.
class TEnvVar {
 public:
  TEnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Set(value);
  }
  ~TEnvVar() { Set(old_ ? old_->c_str() : nullptr); }
  TEnvVar(const TEnvVar&) = delete;
  TEnvVar& operator=(const TEnvVar&) = delete;

 private:
  void Set(const char* value) {
    if (value != nullptr) {
      setenv(name_, value, 1);
    } else {
      unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> old_;
};

TEST(FilesFolder, BesideAWritableProgramElseInTheUsersDataFolder) {
  TempDir dir;
  const std::string d = dir.Path();
  const std::string portable = d + "portable/";
  fs::create_directory(portable);
  // A program folder no one can create a file in, root included.
  WriteBytes(d + "file", "");
  const std::string installed = d + "file/bin/";
  const std::string home = d + "home";
  fs::create_directory(home);
  const TEnvVar homeVar("HOME", home.c_str());
  const struct {
    const char* name;
    std::string exeDir;
    std::optional<std::string> xdgDataHome;
    std::string folder;
  } cases[] = {
      {"portable copy", portable, d + "unused", portable},
      {"installed, XDG_DATA_HOME made with its parents", installed, d + "xdg/a/b",
       d + "xdg/a/b/velm/"},
      {"installed, no XDG_DATA_HOME", installed, std::nullopt, home + "/.local/share/velm/"},
      {"installed, relative XDG_DATA_HOME ignored", installed, "xdg/rel",
       home + "/.local/share/velm/"},
      {"installed, user folder cannot be made", installed, d + "file/xdg", installed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home + "/.local");
    const TEnvVar xdg("XDG_DATA_HOME", c.xdgDataHome ? c.xdgDataHome->c_str() : nullptr);
    EXPECT_EQ(FilesFolder(c.exeDir, UserDataDir()), c.folder);
    EXPECT_EQ(fs::is_directory(c.folder), c.folder != installed);
  }
  EXPECT_FALSE(fs::exists(d + "unused")) << "a portable copy makes no user folder";
  EXPECT_FALSE(fs::exists("xdg/rel")) << "nor one in the working folder";
  EXPECT_EQ(FilesFolder(installed, ""), installed) << "no home";
}

// The ports links live with the other files of the run, and the tooltips
// say where.
TEST_F(Store, PortsFolderIsTheFilesFolders) {
  InitStoreIn(dir_.Path());
  const std::string com1 = PortDescription(1);
  EXPECT_TRUE(com1.ends_with(" (no link " + dir_.Path() + "ports/COM1)")) << com1;
}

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
