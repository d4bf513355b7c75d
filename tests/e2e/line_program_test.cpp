// The built program on the offscreen platform while the simulated counter's
// plug is out: the port is given up within a tick, and SIGTERM during the
// tries to reopen it is the orderly end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "process.h"
#include "pty_port.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;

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
  fs::copy_file(VELM_EXE, d + "velm");
  TCfgRec cfg{};
  cfg.PortNum = 1;
  cfg.Flags = 64;
  WriteBytes(d + "velm.cfg", std::string(reinterpret_cast<const char*>(&cfg), sizeof cfg));
  const pid_t sim = Spawn(
      {VELM_SIM_EXE, "--dir", d, "--interval-ms", "700", "--drop-after", "2", "--drop-for", "600"},
      d);
  ASSERT_GT(sim, 0);
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(d + "ports/COM1"); }, 10000));
  const pid_t velm = Spawn({d + "velm"}, d);
  ASSERT_GT(velm, 0);
  EXPECT_TRUE(WaitUntil([&] { return HoldsTerminal(velm); }, 10000));
  EXPECT_TRUE(WaitUntil([&] { return !HoldsTerminal(velm); }, 10000))
      << "the port of a lost line is closed";
  kill(velm, SIGTERM);
  int status = -1;
  EXPECT_TRUE(WaitUntil([&] { return waitpid(velm, &status, WNOHANG) == velm; }, 10000));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(SizeOf(d + "velm.cfg"), 68) << "the settings file is written";
  kill(sim, SIGTERM);
  waitpid(sim, nullptr, 0);
}

}  // namespace
