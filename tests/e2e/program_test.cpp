// The built program under a real X server, fed by the simulated counter,
// ended by SIGTERM as a logout would.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "program_run.h"
#include "store/ion_rec.h"
#include "store/store.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(ProgramTest, ChartsLiveReadingsAndEndsInOrderOnSigterm) {
  if (!HaveCommand("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
  TempDir dir;
  const std::string d = dir.Path();
  fs::copy_file(VELM_EXE, d + "velm");
  TCfgRec cfg{};
  cfg.FormLeft = 10;
  cfg.FormTop = 10;
  cfg.FormWidth = 700;
  cfg.FormHeight = 450;
  cfg.MonLeft = 730;
  cfg.MonTop = 10;
  cfg.MonWidth = 280;
  cfg.MonHeight = 260;
  cfg.MonFontSize = 9;
  cfg.PortNum = 1;
  cfg.sbLPos = -9;  // 10 pixels per reading
  cfg.sbrPos = 10000;
  cfg.sbTPos = 791;  // full scale 30 th/cm3
  cfg.sbbPos = 99;
  cfg.Flags = 2 + 64;
  cfg.MonVisible = 1;
  WriteCfgFile(d + "velm.cfg", cfg);

  TSim sim(d);
  ASSERT_TRUE(sim.Running());
  ASSERT_TRUE(WaitFor([&] { return fs::exists(d + "ports/COM1"); }, std::chrono::seconds(10)));

  // Runs until six readings are logged, dumps the screen, ends the
  // program with SIGTERM and keeps its exit status.
  ASSERT_EQ(RunOnXServer(d,
                         "unset QT_QPA_PLATFORM\n"  // the test runner's offscreen choice
                         "./velm & P=$!\n"
                         "i=0\n"
                         "while [ \"$(stat -c %s DATA/Ions.dat 2>/dev/null || echo 0)\" -lt 96 ] &&"
                         " [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n"
                         "sleep 0.5\n"
                         "if command -v xwd >/dev/null; then xwd -root -silent > shot.xwd; fi\n"
                         "kill -TERM $P\n"
                         "wait $P\n"
                         "echo $? > rc\n"),
            0)
      << ReadBytes(d + "xvfb.log");

  EXPECT_EQ(ReadBytes(d + "rc"), "0\n");
  const int32_t readings = FileRecCount(d + "DATA/Ions.dat");
  EXPECT_GE(readings, 6);
  const TIonRec first = ReadAvgRec(d + "DATA/Ions.dat", 0, 1);
  EXPECT_GT(first.Time, 0);
  EXPECT_GT(first.Plus, 0);

  // The settings file written by the orderly end.
  ASSERT_EQ(SizeOf(d + "velm.cfg"), 68);
  TCfgRec saved{};
  const std::string bytes = ReadBytes(d + "velm.cfg");
  std::memcpy(&saved, bytes.data(), sizeof saved);
  EXPECT_EQ(saved.PortNum, 1);
  EXPECT_EQ(saved.Flags, 2 + 64);
  EXPECT_EQ(saved.sbTPos, 791);
  EXPECT_EQ(saved.MonVisible, 1);
  EXPECT_EQ(saved.ParamVisible, 0);
  EXPECT_EQ(saved.MonFontSize, 9);

  TScreenShot shot;
  if (!ReadXwd(d + "shot.xwd", shot)) {
    ADD_FAILURE() << "no screen dump (xwd from x11-apps)";
    return;
  }
  // No window manager: the windows sit where the settings put them.
  const auto count = [&](int x0, int y0, int x1, int y1, const std::function<bool(uint32_t)>& f) {
    int n = 0;
    for (int y = y0; y < std::min(y1, shot.Height); ++y) {
      for (int x = x0; x < std::min(x1, shot.Width); ++x) n += f(shot.Pixels[y * shot.Width + x]);
    }
    return n;
  };
  const int red = count(10, 10, 710, 460, [](uint32_t p) { return p == 0xFF0000; });
  EXPECT_GT(red, 20) << "the Ion+ series on the chart";
  const int text = count(730, 60, 1010, 270, [](uint32_t p) { return p < 0x404040; });
  EXPECT_GT(text, 400) << "lines in the counter data list";
}

}  // namespace
