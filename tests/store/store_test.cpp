#include "store/store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "common/ole_date.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/serial_ports.h"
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

std::string SyntheticBytes(int32_t from, int32_t to) {
  std::string bytes;
  bytes.reserve(size_t(to - from) * sizeof(TIonRec));
  for (int32_t i = from; i < to; ++i) {
    const TIonRec r = SyntheticRec(i);
    bytes.append(reinterpret_cast<const char*>(&r), sizeof r);
  }
  return bytes;
}

// Plus of the first record in a log's bytes, -1 for none.
int32_t FirstPlus(const std::string& bytes) {
  TIonRec r{0.0, -1, 0};
  if (bytes.size() >= sizeof r) std::memcpy(&r, bytes.data(), sizeof r);
  return r.Plus;
}

bool RenamesTheLog(const char* to) {
  return std::string_view(to).ends_with("/DATA/Ions.dat");
}

int FailLogRename(const char* from, const char* to) {
  return RenamesTheLog(to) ? -1 : std::rename(from, to);
}

class Store : public ::testing::Test {
 protected:
  void SetUp() override { Cfg = TCfgRec{}; }
  void TearDown() override {
    Cfg = TCfgRec{};
    RenameFile = RenameOver;
  }
  std::string Data() const { return dir_.Path() + "DATA/"; }
  std::string Log() const { return Data() + "Ions.dat"; }
  // A fresh DATA folder holding a synthetic log.
  void MakeLog(int32_t records, int extraBytes = 0) {
    fs::remove_all(Data());
    fs::create_directory(Data());
    WriteSyntheticLog(Log(), records, extraBytes);
  }
  void AppendToLog(int32_t from, int32_t to) {
    std::ofstream(Log(), std::ios::binary | std::ios::app) << SyntheticBytes(from, to);
  }
  // Names of the archive logs in DATA, in order.
  std::vector<std::string> Archives() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Data())) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("Ions_")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // The synthetic records 0 to total - 1 are each held exactly once, in
  // order, by the archives and the log together.
  void ExpectEachRecordOnce(int32_t total) const {
    std::vector<std::string> parts;
    for (const auto& name : Archives()) parts.push_back(ReadBytes(Data() + name));
    const std::string log = ReadBytes(Log());
    parts.push_back(log.substr(0, log.size() / 16 * 16));
    std::sort(parts.begin(), parts.end(), [](const std::string& a, const std::string& b) {
      return FirstPlus(a) < FirstPlus(b);
    });
    std::string all;
    for (const auto& p : parts) all += p;
    EXPECT_EQ(all.size(), size_t(total) * 16);
    EXPECT_TRUE(all == SyntheticBytes(0, total));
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
  const std::string com1 = PortDescription(1);
  EXPECT_TRUE(com1.ends_with(" (no link " + dir_.Path() + "ports/COM1)")) << com1;
}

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

constexpr const char* kFirstArchive = "Ions_2009-07-06_2009-07-08.dat";

TEST_F(Store, TrimKeepsTheNewestRecordsAndArchivesTheRest) {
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
    EXPECT_FALSE(fs::exists(Data() + "Ions.tmp"));
    if (first == 0) {
      EXPECT_TRUE(Archives().empty());
      continue;
    }
    EXPECT_EQ(Archives(), std::vector<std::string>{kFirstArchive});
    EXPECT_EQ(SizeOf(Data() + kFirstArchive), 200001 * 16);
    ExpectEachRecordOnce(c.records);
  }
}

TEST_F(Store, SecondTrimAddsASecondArchive) {
  MakeLog(1000001);
  InitStoreIn(dir_.Path());
  AppendToLog(1000001, 1200002);
  InitStoreIn(dir_.Path());
  EXPECT_EQ(Archives(),
            (std::vector<std::string>{kFirstArchive, "Ions_2009-07-08_2009-07-10.dat"}));
  EXPECT_EQ(FileRecCount(Log()), 800000);
  ExpectEachRecordOnce(1200002);
}

TEST_F(Store, ExistingArchiveNamesAreNeverOverwritten) {
  MakeLog(1000001);
  WriteBytes(Data() + kFirstArchive, "mine");
  WriteBytes(Data() + "Ions_2009-07-06_2009-07-08_2.dat", "mine too");
  InitStoreIn(dir_.Path());
  EXPECT_EQ(ReadBytes(Data() + kFirstArchive), "mine");
  EXPECT_EQ(ReadBytes(Data() + "Ions_2009-07-06_2009-07-08_2.dat"), "mine too");
  EXPECT_EQ(SizeOf(Data() + "Ions_2009-07-06_2009-07-08_3.dat"), 200001 * 16);
  EXPECT_EQ(FileRecCount(Log()), 800000);
}

TEST(ArchiveName, LocalDatesOfFirstAndLastRecord) {
  const double today = 46000.7;  // 2025-12-09
  const double nan = std::nan("");
  const struct {
    TIonRec first, last;
    int n;
    const char* name;
  } cases[] = {
      {{40000.0, 1, 1}, {40002.31, 1, 1}, 1, "Ions_2009-07-06_2009-07-08.dat"},
      {{40000.0, 1, 1}, {40002.31, 1, 1}, 2, "Ions_2009-07-06_2009-07-08_2.dat"},
      {{40000.99, 1, 1}, {40000.999999, 1, 1}, 12, "Ions_2009-07-06_2009-07-06_12.dat"},
      {{nan, 1, 1}, {40002.31, 1, 1}, 1, "Ions_2025-12-09_2009-07-08.dat"},
      {{-0.5, 1, 1}, {100001.5, 1, 1}, 1, "Ions_1899-12-30_2025-12-09.dat"},
      {{-0.6, 1, 1}, {100000.5, 1, 1}, 1, "Ions_2025-12-09_2173-10-14.dat"},
      // Only the time counts: implausible values keep their date.
      {{40000.0, -1, 1000000}, {1e300, 1, 1}, 1, "Ions_2009-07-06_2025-12-09.dat"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ArchiveName(c.first, c.last, today, c.n), c.name) << c.first.Time;
  }
}

TEST_F(Store, ImplausibleTimesAreNamedWithTheDateOfTheTrim) {
  MakeLog(1000001);
  const TIonRec broken{std::nan(""), 0, 0};
  std::string bytes = ReadBytes(Log());
  bytes.replace(0, sizeof broken, reinterpret_cast<const char*>(&broken), sizeof broken);
  WriteBytes(Log(), bytes);
  const double before = NowOle();
  InitStoreIn(dir_.Path());
  const double after = NowOle();
  const auto named = [&](double today) {
    return ArchiveName(broken, SyntheticRec(200000), today, 1);
  };
  ASSERT_EQ(Archives().size(), 1u);
  EXPECT_TRUE(Archives()[0] == named(before) || Archives()[0] == named(after)) << Archives()[0];
}

TEST_F(Store, FailedTrimLeavesTheLogIntact) {
  MakeLog(1000001);
  const std::string before = ReadBytes(Log());

  fs::create_directory(Data() + "Ions.tmp");  // the temporary file cannot be made
  InitStoreIn(dir_.Path());
  EXPECT_TRUE(ReadBytes(Log()) == before);
  EXPECT_TRUE(Archives().empty());
  fs::remove(Data() + "Ions.tmp");

  RenameFile = [](const char*, const char*) { return -1; };
  InitStoreIn(dir_.Path());
  EXPECT_TRUE(ReadBytes(Log()) == before);
  EXPECT_TRUE(Archives().empty());
  EXPECT_FALSE(fs::exists(Data() + "Ions.tmp"));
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

TEST_F(Store, RunAfterAnUnfinishedTrimArchivesOnlyItsOwnReadings) {
  MakeLog(1000001);
  RenameFile = FailLogRename;
  InitStoreIn(dir_.Path());
  EXPECT_EQ(FileRecCount(Log()), 1000001);
  AppendToLog(1000001, 1000006);  // the run goes on with the untrimmed log
  InitStoreIn(dir_.Path());       // and the same happens once more
  AppendToLog(1000006, 1000009);
  RenameFile = RenameOver;
  InitStoreIn(dir_.Path());
  EXPECT_EQ(Archives(), (std::vector<std::string>{kFirstArchive, "Ions_2009-07-08_2009-07-08.dat",
                                                  "Ions_2009-07-08_2009-07-08_2.dat"}));
  EXPECT_EQ(SizeOf(Data() + "Ions_2009-07-08_2009-07-08_2.dat"), 3 * 16);
  EXPECT_EQ(FileRecCount(Log()), 800000);
  ExpectEachRecordOnce(1000009);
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
