// An installed copy: the program in a folder its user cannot write, as
// /usr/bin is. Everything it keeps goes to the user's data folder, the
// ports links are looked for there, and nothing is written beside it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/folders.h"
#include "process.h"
#include "program_run.h"
#include "store/ion_rec.h"
#include "store/store.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// Takes the user's write permission from a folder while it lives.
class TReadOnly {
 public:
  explicit TReadOnly(std::string dir) : dir_(std::move(dir)) {
    fs::permissions(dir_, fs::perms::owner_write, fs::perm_options::remove);
  }
  ~TReadOnly() { fs::permissions(dir_, fs::perms::owner_write, fs::perm_options::add); }
  TReadOnly(const TReadOnly&) = delete;
  TReadOnly& operator=(const TReadOnly&) = delete;

 private:
  std::string dir_;
};

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Runs the program until its counter log holds bytes, then ends it with
// SIGTERM; its exit status.
int RunUntilLogged(const std::string& exe, const std::string& xdg, const std::string& log,
                   int64_t bytes) {
  TProgram velm(exe, {"XDG_DATA_HOME=" + xdg});
  if (!velm.Started()) return -1;
  WaitFor([&] { return SizeOf(log) >= bytes; }, seconds(20));
  velm.Signal(SIGTERM);
  return velm.WaitExit(seconds(10));
}

TEST(InstalledTest, FilesGoToTheUsersDataFolderAndNothingBesideTheProgram) {
  TempDir dir;
  const std::string bin = dir.Path() + "bin/";
  fs::create_directory(bin);
  fs::copy_file(VELM_EXE, bin + "velm");
  TReadOnly readOnly(bin);
  if (FolderWritable(bin)) GTEST_SKIP() << "root writes into a read-only folder";
  // Two folders of the path are missing yet.
  const std::string xdg = dir.Path() + "xdg/data";
  const std::string files = xdg + "/velm/";

  // The first start makes the folders, the counter log and, at its end,
  // the settings file.
  ASSERT_EQ(RunUntilLogged(bin + "velm", xdg, files + "DATA/Ions.dat", 0), 0);
  EXPECT_TRUE(fs::is_directory(files + "User"));
  EXPECT_EQ(SizeOf(files + "velm.cfg"), 68);

  // With COM1 stored and the counter linked in the user's ports folder,
  // its readings are logged there.
  TCfgRec cfg{};
  cfg.PortNum = 1;
  WriteCfgFile(files + "velm.cfg", cfg);
  const pid_t sim = Spawn({VELM_SIM_EXE, "--dir", files, "--interval-ms", "700"});
  ASSERT_GT(sim, 0);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(files + "ports/COM1"); }, seconds(10)));
  EXPECT_EQ(RunUntilLogged(bin + "velm", xdg, files + "DATA/Ions.dat", 32), 0);
  EXPECT_GE(FileRecCount(files + "DATA/Ions.dat"), 2);
  kill(sim, SIGTERM);
  waitpid(sim, nullptr, 0);

  EXPECT_EQ(Names(bin), std::set<std::string>{"velm"});
}

}  // namespace
