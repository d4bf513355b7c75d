// --version answers before anything else runs: no display is needed and no
// file appears beside the program.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <set>

#include "process.h"
#include "program_run.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;

// The exit code, or -1 when the child did not end within the bound.
int WaitExitCode(pid_t pid) {
  int status = 0;
  if (!WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 10s)) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.insert(e.path().filename());
  }
  return names;
}

TEST(VersionTest, EachProgramPrintsItsVersionWithoutDisplayOrFiles) {
  const struct {
    const char* Exe;
    const char* Name;
  } programs[] = {{VELM_EXE, "velm"}, {VELM_SIM_EXE, "velm-sim"}};
  for (const auto& p : programs) {
    SCOPED_TRACE(p.Name);
    TempDir dir, out;
    const std::string exe = dir.Path() + p.Name;
    std::filesystem::copy_file(p.Exe, exe);
    // A window would need the X display that is not there and end the program.
    const pid_t pid = Spawn({"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                             "QT_QPA_PLATFORM=xcb", exe, "--version"},
                            dir.Path(), out.Path() + "stdout");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitExitCode(pid), 0);
    EXPECT_EQ(ReadBytes(out.Path() + "stdout"), std::string(p.Name) + " " VELM_VERSION "\n");
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{p.Name});
  }
}

}  // namespace
