// Settings files a user may have and signals at awkward moments: the program
// starts, keeps working and ends in order whatever it meets.
#include <gtest/gtest.h>
#include <signal.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "program_run.h"
#include "store/ion_rec.h"
#include "store/store.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;

struct THostile {
  const char* Name;
  TCfgRec Cfg;
};

TCfgRec Filled(int32_t a, int32_t b) {
  TCfgRec c{};
  int32_t* fields = &c.FormLeft;
  for (int i = 0; i < 16; ++i) fields[i] = i % 2 ? b : a;
  std::memset(&c.MonVisible, 0xFF, 4);
  return c;
}

TCfgRec Random(unsigned seed) {
  std::mt19937 rng(seed);
  TCfgRec c{};
  auto* bytes = reinterpret_cast<unsigned char*>(&c);
  for (size_t i = 0; i < sizeof c; ++i) bytes[i] = static_cast<unsigned char>(rng());
  return c;
}

std::vector<THostile> HostileRecords() {
  TCfgRec negative{};
  negative.FormLeft = -50;
  negative.FormTop = -60;
  negative.FormHeight = -70;
  negative.FormWidth = -80;
  negative.MonLeft = -5;
  negative.MonTop = -6;
  negative.MonHeight = -7;
  negative.MonWidth = -8;
  negative.MonFontSize = -12;
  negative.PageIndex = -1;
  TCfgRec offScreen{};
  offScreen.FormLeft = 90000;
  offScreen.FormTop = 90000;
  offScreen.FormHeight = 400;
  offScreen.FormWidth = 600;
  offScreen.MonLeft = -30000;
  offScreen.MonTop = 90000;
  offScreen.MonHeight = 200;
  offScreen.MonWidth = 300;
  return {{"every field at the largest value", Filled(INT32_MAX, INT32_MAX)},
          {"every field at the smallest value", Filled(INT32_MIN, INT32_MIN)},
          {"smallest and largest by turns", Filled(INT32_MIN, INT32_MAX)},
          {"largest and smallest by turns", Filled(INT32_MAX, INT32_MIN)},
          {"negative sizes", negative},
          {"windows off every screen", offScreen},
          {"random bytes 1", Random(1)},
          {"random bytes 2", Random(2)},
          {"random bytes 3", Random(3)}};
}

void WriteCfg(const std::string& path, TCfgRec cfg) {
  // Visibility bytes other than 0 and 1: a saved 0 or 1 shows that ticks ran.
  cfg.MonVisible = cfg.MonVisible <= 1 ? 2 : cfg.MonVisible;
  cfg.ParamVisible = cfg.ParamVisible <= 1 ? 2 : cfg.ParamVisible;
  WriteCfgFile(path, cfg);
}

TEST(HostileSettingsTest, ProgramStartsKeepsTickingAndEndsInOrder) {
  for (const THostile& h : HostileRecords()) {
    SCOPED_TRACE(h.Name);
    TempDir dir;
    WriteCfg(dir.Path() + "velm.cfg", h.Cfg);
    TProgram program(dir.Path());
    ASSERT_TRUE(program.Started());
    long peakKb = 0;
    // A while of ticks; the program must live through all of it.
    const bool ended = WaitFor(
        [&] {
          peakKb = std::max(peakKb, program.PeakRssKb());
          return !program.Running();
        },
        1500ms);
    ASSERT_FALSE(ended) << "the program ended by itself";
    EXPECT_LT(peakKb, 100 * 1024);
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitExit(10s), 0);
    const std::string saved = ReadBytes(dir.Path() + "velm.cfg");
    ASSERT_EQ(saved.size(), sizeof(TCfgRec));
    TCfgRec c{};
    std::memcpy(&c, saved.data(), sizeof c);
    EXPECT_LE(c.MonVisible, 1);
    EXPECT_LE(c.ParamVisible, 1);
  }
}

// A logout or Ctrl-C while the program is still starting, here during the
// trim of a long log, ends it in order once its windows exist.
TEST(StopSignalTest, SignalDuringStartUpEndsInOrder) {
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    TempDir dir;
    std::filesystem::create_directory(dir.Path() + "DATA");
    WriteSyntheticLog(dir.Path() + "DATA/Ions.dat", 1000001);
    TProgram program(dir.Path());
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(WaitFor([&] { return program.Catches(sig) || !program.Running(); }, 10s));
    program.Signal(sig);
    EXPECT_EQ(program.WaitExit(20s), 0);
    EXPECT_EQ(SizeOf(dir.Path() + "velm.cfg"), 68);
    EXPECT_EQ(SizeOf(dir.Path() + "DATA/Ions.dat"), 800000 * 16);
  }
}

// Signals that go on while the program ends (Ctrl-C pressed again, a
// logout after a kill) find it ending already and change nothing.
TEST(StopSignalTest, SignalsWhileEndingStillEndInOrder) {
  TempDir dir;
  TProgram program(dir.Path());
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(WaitFor([&] { return program.Catches(SIGTERM) || !program.Running(); }, 10s));
  ASSERT_TRUE(WaitFor(
      [&] {
        program.Signal(SIGTERM);
        return !program.Running();
      },
      10s));
  EXPECT_EQ(program.WaitExit(1s), 0);
  EXPECT_EQ(SizeOf(dir.Path() + "velm.cfg"), 68);
}

}  // namespace
