// The built program while the simulated counter's plug is out, or not in
// yet at the start: the port is given up within a tick, the counter is
// logged once it is back, and SIGTERM during the tries is the orderly end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "process.h"
#include "program_run.h"
#include "store/ion_rec.h"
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

// The program started by itself (a desktop session's autostart) with the
// counter's adapter not plugged in: it waits without a box, and once the
// counter appears every reading is logged. Under a real X server, where a
// message box would be a window of its own.
TEST(LineProgramTest, UnattendedStartLogsOnceTheCounterAppearsAndShowsNoBox) {
  if (!HaveCommand("xvfb-run") || !HaveCommand("xdotool")) GTEST_SKIP() << "no xvfb-run, xdotool";
  TempDir dir;
  const std::string d = dir.Path();
  fs::copy_file(VELM_EXE, d + "velm");
  TCfgRec cfg{};
  cfg.PortNum = 1;
  cfg.Flags = 64;
  WriteCfgFile(d + "velm.cfg", cfg);
  // The counter comes 3 s after the program; then, with two readings
  // logged, the names of the program's windows on screen.
  ASSERT_EQ(
      RunOnXServer(
          d,
          "unset QT_QPA_PLATFORM\n"
          "./velm & P=$!\n"
          "timeout 20 xdotool search --sync --onlyvisible --pid $P --name Velmora >/dev/null\n"
          "sleep 3\n"
          "'" VELM_SIM_EXE "' --dir . --interval-ms 700 & S=$!\n"
          "i=0\n"
          "while [ \"$(stat -c %s DATA/Ions.dat)\" -lt 32 ] && [ $i -lt 200 ]; do"
          " sleep 0.1; i=$((i+1)); done\n"
          "for w in $(xdotool search --onlyvisible --pid $P --name .); do"
          " xdotool getwindowname $w; done > windows\n"
          "kill -TERM $P\n"
          "wait $P\n"
          "echo $? > rc\n"
          "kill -TERM $S\n"
          "wait $S\n"),
      0)
      << ReadBytes(d + "xvfb.log");
  EXPECT_GE(FileRecCount(d + "DATA/Ions.dat"), 2);
  EXPECT_EQ(ReadBytes(d + "windows"), "Velmora 7K chart  :Counter\n") << "the main window alone";
  EXPECT_EQ(ReadBytes(d + "rc"), "0\n");
}

// A counter set up by hand and left running that loses its power (kill -9):
// started again, it logs from the port chosen. The port is chosen with the
// mouse on the page "Monitor" of the Properties window, shown at the start.
TEST(LineProgramTest, APortChosenByHandIsOpenedAgainAfterAHardKill) {
  if (!HaveCommand("xvfb-run") || !HaveCommand("xdotool")) GTEST_SKIP() << "no xvfb-run, xdotool";
  TempDir dir;
  const std::string d = dir.Path();
  fs::copy_file(VELM_EXE, d + "velm");
  TCfgRec cfg{};
  cfg.PageIndex = 2;
  cfg.ParamVisible = 1;
  cfg.Flags = 64;
  WriteCfgFile(d + "velm.cfg", cfg);
  TSim sim(d);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(d + "ports/COM1"); }, seconds(10)));
  // COM1's button lies 23, 72 into the window; two readings logged show
  // the port open.
  ASSERT_EQ(RunOnXServer(d,
                         "unset QT_QPA_PLATFORM\n"
                         "./velm & P=$!\n"
                         "timeout 20 xdotool search --sync --onlyvisible --name '^Properties$'"
                         " >/dev/null\n"
                         "W=$(xdotool search --onlyvisible --name '^Properties$' | head -1)\n"
                         "xdotool mousemove --window $W 23 72 click 1\n"
                         "i=0\n"
                         "while [ \"$(stat -c %s DATA/Ions.dat)\" -lt 32 ] && [ $i -lt 200 ]; do"
                         " sleep 0.1; i=$((i+1)); done\n"
                         "kill -KILL $P\n"
                         "wait $P\n"
                         "echo $? > rc\n"),
            0)
      << ReadBytes(d + "xvfb.log");
  ASSERT_EQ(ReadBytes(d + "rc"), std::to_string(128 + SIGKILL) + "\n");
  const int32_t logged = FileRecCount(d + "DATA/Ions.dat");
  ASSERT_GE(logged, 2) << "the click opened COM1";
  TProgram again(d + "velm", {});
  ASSERT_TRUE(again.Started());
  EXPECT_TRUE(WaitFor([&] { return FileRecCount(d + "DATA/Ions.dat") >= logged + 2; }, seconds(20)))
      << "the port chosen before the kill is open again";
  again.Signal(SIGTERM);
  EXPECT_EQ(again.WaitExit(seconds(10)), 0);
}

}  // namespace
