// Several counters on one PC: each program keeps its files in the folder
// given with --dir, and one folder has one program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "program_run.h"
#include "store/ion_rec.h"
#include "store/store.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Every entry below dir with its size and time of change, links as their
// target; the counter log left out.
std::map<std::string, std::string> Listing(const std::string& dir) {
  std::map<std::string, std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = e.path().lexically_relative(dir).generic_string();
    if (name == "DATA/Ions.dat") continue;
    if (e.is_symlink()) {
      entries[name] = "-> " + fs::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      entries[name] = std::to_string(e.file_size()) + " bytes, changed " +
                      std::to_string(e.last_write_time().time_since_epoch().count());
    } else {
      entries[name] = "folder";
    }
  }
  return entries;
}

struct TEnded {
  int Status = -1;
  std::string Out;
  std::string Err;
};

// A copy of the program in bin/ of the test's folder, started from work/:
// whatever it keeps beside itself or in the current folder shows there.
class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(Bin());
    fs::create_directory(Work());
    fs::copy_file(VELM_EXE, Exe());
  }
  void TearDown() override { EXPECT_EQ(Names(Bin()), std::set<std::string>{"velm"}); }

  std::string Bin() const { return dir_.Path() + "bin/"; }
  std::string Work() const { return dir_.Path() + "work/"; }
  std::string Exe() const { return Bin() + "velm"; }
  std::string Lab(int n) const { return dir_.Path() + "lab-" + std::to_string(n) + "/"; }

  // A folder with COM1 stored and the simulated counter on it.
  void PrepareCounter(const std::string& folder) {
    fs::create_directories(folder);
    TCfgRec cfg{};
    cfg.PortNum = 1;
    WriteCfgFile(folder + "velm.cfg", cfg);
  }

  // Runs the program with args from work/ until it ends by itself.
  TEnded RunToEnd(const std::vector<std::string>& args) {
    std::string cmd = "cd '" + Work() + "' && timeout 30 '" + Exe() + "'";
    for (const std::string& a : args) cmd += " '" + a + "'";
    cmd += " > '" + dir_.Path() + "out' 2> '" + dir_.Path() + "err'";
    const int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadBytes(dir_.Path() + "out"),
            ReadBytes(dir_.Path() + "err")};
  }

  TempDir dir_;
};

bool HoldsLock(const std::string& folder, TProgram& program) {
  return ReadBytes(folder + "velm.lock") == std::to_string(program.Pid()) + "\n";
}

// The second program on a folder would trim the log under the first, which
// has just logged past the trim's edge; it ends instead, having written
// nothing, and the first goes on.
TEST_F(FolderTest, SecondProgramOnAFolderEndsAndWritesNothing) {
  const std::string lab = Lab(1);
  const std::string log = lab + "DATA/Ions.dat";
  PrepareCounter(lab);
  fs::create_directory(lab + "DATA");
  WriteSyntheticLog(log, 1000000);
  TSim sim(lab);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(lab + "ports/COM1"); }, 10s));
  TProgram first(Exe(), {}, {"--dir", lab});
  ASSERT_TRUE(WaitFor([&] { return FileRecCount(log) > 1000000; }, 30s));
  // Made at the first start; a second start would make it again.
  fs::remove_all(lab + "User");
  const std::map<std::string, std::string> before = Listing(lab);

  TProgram second(Exe(), {}, {"--dir", lab}, Work());
  EXPECT_EQ(second.WaitExit(20s), 0);
  EXPECT_EQ(Listing(lab), before);
  const int32_t logged = FileRecCount(log);
  EXPECT_GT(logged, 1000000) << "the log is not trimmed";
  EXPECT_TRUE(WaitFor([&] { return FileRecCount(log) >= logged + 2; }, 10s));
  EXPECT_TRUE(first.Running());
  first.Signal(SIGTERM);
  EXPECT_EQ(first.WaitExit(10s), 0);
  EXPECT_TRUE(Names(Work()).empty());
}

TEST_F(FolderTest, TwoFoldersTwoProgramsEachLogsItsOwnCounter) {
  PrepareCounter(Lab(1));
  PrepareCounter(Lab(2));
  TSim sim1(Lab(1));
  TSim sim2(Lab(2));
  ASSERT_TRUE(WaitFor(
      [&] { return fs::exists(Lab(1) + "ports/COM1") && fs::exists(Lab(2) + "ports/COM1"); }, 10s));
  TProgram lab1(Exe(), {}, {"--dir", Lab(1)});
  TProgram lab2(Exe(), {}, {"--dir", Lab(2)});
  EXPECT_TRUE(WaitFor(
      [&] {
        return FileRecCount(Lab(1) + "DATA/Ions.dat") >= 3 &&
               FileRecCount(Lab(2) + "DATA/Ions.dat") >= 3;
      },
      20s));
  for (TProgram* p : {&lab1, &lab2}) {
    EXPECT_TRUE(p->Running());
    p->Signal(SIGTERM);
    EXPECT_EQ(p->WaitExit(10s), 0);
  }
  EXPECT_EQ(SizeOf(Lab(1) + "velm.cfg"), 68);
  EXPECT_EQ(SizeOf(Lab(2) + "velm.cfg"), 68);
}

// Two users share a folder both may write: root's program runs on it, and
// the program another user starts there ends, having written nothing.
TEST_F(FolderTest, AFolderInUseByAnotherUsersProgramIsLeftAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  const std::string lab = Lab(1);
  const std::string log = lab + "DATA/Ions.dat";
  PrepareCounter(lab);
  for (const std::string& d : {dir_.Path(), Bin()}) fs::permissions(d, fs::perms(0755));
  for (const std::string& d : {lab, Work()}) fs::permissions(d, fs::perms::all);
  TSim sim(lab);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(lab + "ports/COM1"); }, 10s));
  TProgram first(Exe(), {}, {"--dir", lab});
  ASSERT_TRUE(WaitFor([&] { return FileRecCount(log) >= 2; }, 30s));
  const std::map<std::string, std::string> before = Listing(lab);

  TProgram second("/usr/bin/setpriv", {"HOME=" + Work()},
                  {"--reuid=65534", "--regid=65534", "--clear-groups", Exe(), "--dir", lab},
                  Work());
  EXPECT_EQ(second.WaitExit(20s), 0);
  EXPECT_EQ(Listing(lab), before);
  const int32_t logged = FileRecCount(log);
  EXPECT_TRUE(WaitFor([&] { return FileRecCount(log) >= logged + 2; }, 10s));
  first.Signal(SIGTERM);
  EXPECT_EQ(first.WaitExit(10s), 0);
  EXPECT_TRUE(Names(Work()).empty());
}

// A program killed, as a crash or a power cut ends it, leaves velm.lock
// behind; the next start takes the folder all the same.
TEST_F(FolderTest, AKilledProgramsLockBlocksNoStart) {
  const std::string lab = Lab(1);
  TProgram killed(Exe(), {}, {"--dir", lab});
  ASSERT_TRUE(WaitFor([&] { return HoldsLock(lab, killed); }, 20s));
  killed.Signal(SIGKILL);
  ASSERT_EQ(killed.WaitExit(10s), 128 + SIGKILL);

  TProgram next(Exe(), {}, {"--dir", lab});
  ASSERT_TRUE(WaitFor([&] { return HoldsLock(lab, next); }, 20s));
  EXPECT_EQ(RunToEnd({"--dir", lab}).Status, 0) << "the folder is the next one's now";
  next.Signal(SIGTERM);
  EXPECT_EQ(next.WaitExit(10s), 0);
  EXPECT_EQ(SizeOf(lab + "velm.cfg"), 68);
}

// A relative folder is taken from the current folder; one that is missing
// is made with its parents.
TEST_F(FolderTest, RelativeAndNewFolders) {
  const struct {
    const char* Given;
    const char* Made;  // below work/
  } cases[] = {{"counters/lab-1", "counters/lab-1/"},
               {"./x/../lab-2/", "lab-2/"},
               {"Messungen/Labor S\xC3\xBC"
                "d",
                "Messungen/Labor S\xC3\xBC"
                "d/"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Given);
    const std::string made = Work() + c.Made;
    TProgram program(Exe(), {}, {"--dir", c.Given}, Work());
    EXPECT_TRUE(WaitFor([&] { return HoldsLock(made, program); }, 20s));
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitExit(10s), 0);
    EXPECT_TRUE(fs::is_regular_file(made + "DATA/Ions.dat"));
    EXPECT_TRUE(fs::is_directory(made + "User"));
    EXPECT_EQ(SizeOf(made + "velm.cfg"), 68);
  }
  EXPECT_EQ(Names(Work()), (std::set<std::string>{"counters", "lab-2", "Messungen"}));
}

TEST_F(FolderTest, WrongArgumentsGetTheUsageAndStatus2) {
  const std::vector<std::vector<std::string>> cases = {
      {"--dir"},         {"--dir", ""}, {"--dir", "a", "--dir", "b"}, {"--dir", "--help"},
      {"--folder", "a"}, {"lab-1"},     {"--dir", "~/lab-1"},         {"-platform", "offscreen"}};
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
    const TEnded ended = RunToEnd(args);
    EXPECT_EQ(ended.Status, 2);
    EXPECT_EQ(ended.Err.rfind("velm: ", 0), 0u) << ended.Err;
    EXPECT_NE(ended.Err.find("\nusage: velm [--dir FOLDER]"), std::string::npos) << ended.Err;
    EXPECT_EQ(ended.Out, "");
  }
  const TEnded help = RunToEnd({"--help"});
  EXPECT_EQ(help.Status, 0);
  EXPECT_EQ(help.Out.rfind("usage: velm [--dir FOLDER]\n", 0), 0u) << help.Out;
  EXPECT_EQ(help.Err, "");
  EXPECT_TRUE(Names(Work()).empty());
}

// A folder that cannot be made, or one the user may not write: told on
// stderr (a message box where there is a screen) and status 1.
TEST_F(FolderTest, AFolderThatCannotBeMadeOrWrittenEndsTheStart) {
  WriteBytes(dir_.Path() + "file", "");
  const std::string readOnly = dir_.Path() + "read-only/";
  fs::create_directory(readOnly);
  fs::permissions(readOnly, fs::perms::owner_write, fs::perm_options::remove);
  std::vector<std::string> folders = {dir_.Path() + "file/lab-1"};
  if (!FolderWritable(readOnly)) folders.push_back(readOnly);  // root writes there
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    const TEnded ended = RunToEnd({"--dir", folder});
    EXPECT_EQ(ended.Status, 1);
    EXPECT_NE(ended.Err.find("cannot be made or written"), std::string::npos) << ended.Err;
  }
  EXPECT_TRUE(fs::is_empty(readOnly));
  fs::permissions(readOnly, fs::perms::owner_write, fs::perm_options::add);
}

}  // namespace
