// The acquisition against the simulated counter, as the program runs it.
// Frames are told apart by pauses over 600 ms, so the intervals stay above.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "link/acquisition.h"
#include "platform/main_sync.h"
#include "platform/win_serial.h"
#include "process.h"
#include "pty_port.h"
#include "win32_on_linux/port_names.h"

namespace {

// velm-sim running in a fresh folder, its output in a file there.
class TSim {
 public:
  explicit TSim(std::vector<std::string> args) {
    out_ = dir_.Path() + "sim.out";
    // The simulator makes its port links below its own folder, and SetPortsDir points the COM
    // names there, so parallel runs do not meet. The caller's arguments come last.
    std::vector<std::string> all = {VELM_SIM_PATH, "--dir", dir_.Path(), "--print"};
    all.insert(all.end(), args.begin(), args.end());
    pid_ = Spawn(all, "", out_);
    EXPECT_GT(pid_, 0);
    SetPortsDir(dir_.Path() + "ports");
  }
  ~TSim() { Stop(); }

  std::string Link() const { return dir_.Path() + "ports/COM1"; }
  bool LinkExists() const {
    struct stat st;
    // lstat looks at the link itself, so a link whose device has gone still counts as existing.
    return lstat(Link().c_str(), &st) == 0;
  }
  // SIGTERM, then the exit status.
  int Stop() {
    // With pid_ at 0 the process has been reaped, here or in Exited, and the kept status is
    // returned. Going on would be wrong, as kill with pid 0 signals the caller's whole process
    // group.
    if (pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    waitpid(pid_, &status_, 0);
    pid_ = 0;
    return status_;
  }
  void Signal(int sig) { kill(pid_, sig); }
  bool Exited() {
    // WNOHANG makes this a poll. Once it has reaped the process it clears pid_, so that Stop does
    // not wait for it a second time.
    if (pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = 0;
    return pid_ == 0;
  }
  std::string Output() const {
    std::ifstream in(out_);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The lines of its output that start with prefix.
  std::vector<std::string> Lines(const std::string& prefix) const {
    std::ifstream in(out_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      // rfind with position 0 can match only at the start of the line. An empty prefix matches
      // every line, which DeliveredPerPlug uses to see the lines in their order.
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    }
    return lines;
  }

 private:
  TempDir dir_;
  std::string out_;
  pid_t pid_ = 0;
  int status_ = 0;
};

// "frame 3: AA BB ..." to the reading it carries.
TIonRec Reading(const std::string& line) {
  std::istringstream in(line.substr(line.find(':') + 1));
  std::vector<int> b;
  for (std::string hex; in >> hex;) b.push_back(std::stoi(hex, nullptr, 16));
  TIonRec r;
  // Bytes 3 and 7 are passed over, as in the acquisition. "frame 1: 01 02 03 00 04 00 00" gives
  // Plus 0x030201 = 197121 and Minus 4. Time is not in the line and stays out of the comparisons.
  r.Plus = b[0] | b[1] << 8 | b[2] << 16;
  r.Minus = b[4] | b[5] << 8 | b[6] << 16;
  return r;
}

// The readings of the frames the simulator delivered to a program, in order.
std::vector<TIonRec> Delivered(const TSim& sim) {
  std::vector<TIonRec> readings;
  for (const auto& f : sim.Lines("frame")) {
    if (f.find("lost") == std::string::npos) readings.push_back(Reading(f));
  }
  return readings;
}

// Frames delivered while each plug was in, counted from the "link" lines.
std::vector<int> DeliveredPerPlug(const TSim& sim) {
  std::vector<int> perPlug;
  for (const auto& line : sim.Lines("")) {
    // Each "link" line opens a new count, so a "link" line has to come before the first delivered
    // frame. The lines link, frame, frame, drop, link, frame give {2, 1}.
    if (line.rfind("link", 0) == 0) perPlug.push_back(0);
    if (line.rfind("frame", 0) == 0 && line.find("lost") == std::string::npos) ++perPlug.back();
  }
  return perPlug;
}

bool Same(const std::vector<TIonRec>& a, const std::vector<TIonRec>& b) {
  // The form with both ends also compares the lengths, so a missing or doubled reading makes the
  // lists differ.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const TIonRec& x, const TIonRec& y) {
    return x.Plus == y.Plus && x.Minus == y.Minus;
  });
}

// Ties a port and an acquisition to lists of readings and messages. Hooks runs before logged and
// messages are constructed, which works because its lambdas only keep this and are called later.
// The destructor closes the port in its body, while the lists still exist, since closing can serve
// a last hand-over that appends to them.
class SimTest : public ::testing::Test {
 protected:
  SimTest() : acq(port, Hooks()) {}
  ~SimTest() override { port.Close(); }
  // Serves the hand-overs and, every 400 ms, the lost line, as the program's
  // refresh loop does, until pred holds or ms pass.
  bool RunUntil(const std::function<bool()>& pred, int ms) {
    auto tick = std::chrono::steady_clock::now();
    return ServeUntil(
        [&] {
          if (std::chrono::steady_clock::now() - tick >= std::chrono::milliseconds(400)) {
            tick = std::chrono::steady_clock::now();
            // The lost line is served before pred is asked, so pred sees the result of a try made
            // in the same round.
            acq.ServeLostLine();
          }
          return pred();
        },
        ms);
  }
  TAcquisitionHooks Hooks() {
    TAcquisitionHooks h;
    h.AppendRec = [this](const TIonRec& r) { logged.push_back(r); };
    h.Message = [this](const std::string& text) { messages.push_back(text); };
    return h;
  }
  TComPort port;
  TAcquisition acq;
  std::vector<TIonRec> logged;
  std::vector<std::string> messages;
};

TEST_F(SimTest, FragmentedFramesBecomeReadings) {
  // The pieces of 1, 5 and 6 bytes come 40 ms apart, far below the 600 ms that would split a
  // frame. Even with both gaps taken off the interval, 750 - 80 = 670 ms remain between frames.
  TSim sim({"--interval-ms", "750", "--fragment", "1,5,6", "--gap-ms", "40", "--count", "3",
            "--seed", "7"});
  ASSERT_TRUE(WaitUntil([&] { return sim.LinkExists(); }));
  acq.SelectPort(1);
  ASSERT_TRUE(port.Opened()) << (messages.empty() ? "" : messages[0]);
  ASSERT_TRUE(ServeUntil([&] { return logged.size() == 3; }, 10000))
      << logged.size() << " readings; " << sim.Output();
  ASSERT_TRUE(ServeUntil([&] { return sim.Exited(); }, 5000));
  EXPECT_FALSE(sim.LinkExists()) << "the link goes with the simulator";
  std::vector<std::string> frames = sim.Lines("frame");
  std::vector<std::string> delivered;
  for (const auto& f : frames) {
    // Frames marked "lost" reached no program and cannot have a reading. The remaining three must
    // match the logged ones in order.
    if (f.find("lost") == std::string::npos) delivered.push_back(f);
  }
  ASSERT_EQ(delivered.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    TIonRec sent = Reading(delivered[i]);
    EXPECT_EQ(logged[i].Plus, sent.Plus);
    EXPECT_EQ(logged[i].Minus, sent.Minus);
    EXPECT_GT(sent.Plus, 0);
    EXPECT_LE(sent.Plus, 0xFFFFFF);
  }
}

TEST_F(SimTest, CommandReachesItAndReopeningKeepsTheLine) {
  TSim sim({"--interval-ms", "700"});
  ASSERT_TRUE(WaitUntil([&] { return sim.LinkExists(); }));
  acq.SelectPort(1);
  ASSERT_TRUE(ServeUntil([&] { return logged.size() >= 1; }));
  acq.MeasureTimeMs = 1000;
  acq.SendMeasureTime();
  ASSERT_TRUE(WaitUntil([&] { return !sim.Lines("command").empty(); }));
  EXPECT_EQ(sim.Lines("command")[0], "command: 44 06 40 06 7B 00 7B 00 -> interval 1000 ms");
  port.Close();
  // Taken after Close, because closing may still serve a pending hand-over and log a reading. Only
  // a reading from the reopened port can then raise the count.
  size_t before = logged.size();
  acq.SelectPort(1);
  ASSERT_TRUE(port.Opened());
  EXPECT_TRUE(ServeUntil([&] { return logged.size() > before; }, 5000));
  // WTERMSIG is 0 when the process ended by itself and not by the signal, and its link is gone
  // because it cleaned up on the way out.
  EXPECT_EQ(WTERMSIG(sim.Stop()), 0) << "SIGTERM is handled";
  EXPECT_FALSE(sim.LinkExists());
}

TEST_F(SimTest, TimedDropComesBackOnANewDeviceAndEachReadingIsLoggedOnce) {
  TSim sim({"--interval-ms", "700", "--drop-after", "2", "--drop-for", "1", "--seed", "3"});
  ASSERT_TRUE(WaitUntil([&] { return sim.LinkExists(); }));
  acq.SelectPort(1);
  ASSERT_TRUE(port.Opened()) << (messages.empty() ? "" : messages[0]);
  // Readings before the drop and after the return, stopped right after one,
  // so none is on its way.
  const auto done = [&] {
    std::vector<int> perPlug = DeliveredPerPlug(sim);
    // Two plugs with at least one delivered frame each prove the return, and Same proves that
    // nothing was missed, doubled or mixed up. A frame printed but not yet logged only makes this
    // false for the moment; it is asked again until the time is up.
    return perPlug.size() >= 2 && perPlug[0] > 0 && perPlug[1] > 0 && Same(logged, Delivered(sim));
  };
  ASSERT_TRUE(RunUntil(done, 20000)) << logged.size() << " logged; " << sim.Output();
  EXPECT_GE(sim.Lines("drop").size(), 1u);
  EXPECT_TRUE(messages.empty());
}

TEST_F(SimTest, Sigusr1PullsThePlugAtOnce) {
  TSim sim({"--interval-ms", "700", "--drop-for", "0.5"});
  ASSERT_TRUE(WaitUntil([&] { return sim.LinkExists(); }));
  acq.SelectPort(1);
  // One reading first, so that the plug is pulled from a line known to work.
  ASSERT_TRUE(RunUntil([&] { return logged.size() == 1; }, 5000));
  sim.Signal(SIGUSR1);
  ASSERT_TRUE(RunUntil([&] { return acq.LostPort() == 1; }, 2000)) << sim.Output();
  // Two more readings after the reopen show that the line carries on, not just that the port
  // opened.
  EXPECT_TRUE(RunUntil([&] { return acq.LostPort() == 0 && logged.size() == 3; }, 10000))
      << sim.Output();
  // No --drop-after is given, so the signal accounts for the single drop.
  EXPECT_EQ(sim.Lines("drop").size(), 1u);
}

}  // namespace
