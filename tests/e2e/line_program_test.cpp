// The built program on the offscreen platform while the simulated counter's
// plug is out: the port is given up within a tick, and SIGTERM during the
// tries to reopen it is the orderly end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "process.h"
#include "program_run.h"
#include "store/store.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// Whether the process holds a pseudo-terminal open.
bool HoldsTerminal(pid_t pid) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    if (fs::read_symlink(e.path(), ec).string().rfind("/dev/pts/", 0) == 0) return true;
  }
  return false;
}

TEST(LineProgramTest, PlugOutClosesThePortAndSigtermEndsTheTriesWithExit0) {
  TempDir dir;
  const std::string d = dir.Path();
  TCfgRec cfg{};
  cfg.PortNum = 1;
  cfg.Flags = 64;
  WriteCfgFile(d + "velm.cfg", cfg);
  const pid_t sim = Spawn(
      {VELM_SIM_EXE, "--dir", d, "--interval-ms", "700", "--drop-after", "2", "--drop-for", "600"});
  ASSERT_GT(sim, 0);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(d + "ports/COM1"); }, seconds(10)));
  TProgram velm(d);
  ASSERT_TRUE(velm.Started());
  EXPECT_TRUE(WaitFor([&] { return HoldsTerminal(velm.Pid()); }, seconds(10)));
  EXPECT_TRUE(WaitFor([&] { return !HoldsTerminal(velm.Pid()); }, seconds(10)))
      << "the port of a lost line is closed";
  velm.Signal(SIGTERM);
  EXPECT_EQ(velm.WaitExit(seconds(10)), 0);
  EXPECT_EQ(SizeOf(d + "velm.cfg"), 68) << "the settings file is written";
  kill(sim, SIGTERM);
  waitpid(sim, nullptr, 0);
}

}  // namespace
