// The built program publishing the simulated counter's readings to a real
// Mosquitto, through a broker outage and a hard kill; and the program
// without network settings, which opens no network socket at all.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "broker.h"
#include "net/payload.h"
#include "process.h"
#include "program_run.h"
#include "store/ion_rec.h"
#include "store/store.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr char kReadings[] = "velm/lab-1/reading";

// The inodes of the process's internet sockets.
std::set<std::string> InternetSockets(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::set<std::string> inet;
  // These tables list the sockets of the whole network namespace, not of pid alone, so their
  // inodes are matched below with the process's own descriptors.
  for (const char* table : {"tcp", "tcp6", "udp", "udp6", "raw", "raw6"}) {
    std::ifstream in(proc + "/net/" + table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string w;
      for (int i = 0; i < 10 && words >> w; ++i) {
      }
      inet.insert(w);  // the tenth column: the inode
    }
  }
  std::set<std::string> held;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(proc + "/fd", ec)) {
    // A descriptor closed meanwhile gives an empty target, which the next check skips.
    const std::string target = fs::read_symlink(e.path(), ec).string();
    if (target.rfind("socket:[", 0) != 0) continue;
    // "socket:[12345]" has 14 characters: 8 are cut in front and the closing bracket behind, so 14
    // - 9 = 5 stay.
    const std::string inode = target.substr(8, target.size() - 9);
    if (inet.count(inode) != 0) held.insert(inode);
  }
  return held;
}

// Gives each test a running broker, a folder with COM1 stored in the settings, and the simulated
// counter already linked there. Starting the program is left to the test, which first writes the
// network file and subscribes where it needs to, so that the first messages are seen too.
class PublishProgram : public ::testing::Test {
 protected:
  PublishProgram() : broker_(TBrokerOptions{true, 0}), d_(dir_.Path()) {}

  void SetUp() override {
    ASSERT_TRUE(broker_.Start());
    TCfgRec cfg{};
    cfg.PortNum = 1;
    cfg.Flags = 2 + 4 + 64;
    WriteCfgFile(d_ + "velm.cfg", cfg);
    sim_ = Spawn({VELM_SIM_EXE, "--dir", d_, "--interval-ms", "700"});
    ASSERT_GT(sim_, 0);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(d_ + "ports/COM1"); }, seconds(10)));
  }

  void TearDown() override {
    kill(sim_, SIGTERM);
    waitpid(sim_, nullptr, 0);
  }

  void WriteNetworkFile() const {
    // The unnamed stream is closed at the end of the statement, so the file is complete before a
    // program starts.
    std::ofstream(d_ + kNetworkFileName)
        << "[publish]\nenabled=true\nbroker=" << broker_.TlsUrl()
        << "\nstation=lab-1\nusername=" << TBroker::kUser << "\npassword=" << TBroker::kPassword
        << "\nca_file=" << broker_.CaFile() << "\n";
  }

  int32_t Logged() const { return FileRecCount(d_ + "DATA/Ions.dat"); }

  bool LoggedAtLeast(int32_t n) const {
    // One reading per 700 ms makes about 42 in 30 s, so n may lie at most that far ahead.
    return WaitFor([&] { return Logged() >= n; }, seconds(30));
  }

  // Every reading of the log has arrived, each where it first came in
  // order, with the log's values; seq k is the log's record k.
  void ExpectEveryReadingOfTheLog(const TSubscriber& sub) const {
    // The count is taken once; readings logged during the wait are not asked for.
    const int32_t n = Logged();
    std::vector<TReading> first;
    ASSERT_TRUE(WaitFor(
        [&] {
          first.clear();
          for (const std::string& p : sub.Payloads(kReadings)) {
            const TReadingParse r = ParseReadingPayload(p);
            if (!r.Reading) continue;
            // A seq may arrive more than once, and only its first arrival counts: 0 1 2 1 2 3
            // becomes 0 1 2 3. The series is not compared, so the log must have gone out as one
            // series.
            const bool seen = std::any_of(first.begin(), first.end(), [&](const TReading& f) {
              return f.Seq == r.Reading->Seq;
            });
            if (!seen) first.push_back(*r.Reading);
          }
          return first.size() >= static_cast<size_t>(n);
        },
        seconds(60)))
        << first.size() << " of " << n;
    for (int32_t k = 0; k < n; ++k) {
      const TIonRec logged = ReadAvgRec(d_ + "DATA/Ions.dat", k, 1);
      // A gap or swap shows here, as position k must hold seq k; stopping at the first spares the
      // mismatches that follow from it.
      ASSERT_EQ(first[k].Seq, k);
      EXPECT_EQ(first[k].Rec.Time, logged.Time) << k;
      EXPECT_EQ(first[k].Rec.Plus, logged.Plus) << k;
      EXPECT_EQ(first[k].Rec.Minus, logged.Minus) << k;
    }
  }

  TempDir dir_;
  TBroker broker_;
  std::string d_;
  pid_t sim_ = -1;
};

TEST_F(PublishProgram, EveryReadingArrivesInOrderAcrossABrokerOutageOf20Seconds) {
  TSubscriber sub(broker_, "velm/#", "outage-watcher");
  WriteNetworkFile();
  TProgram velm(d_);
  ASSERT_TRUE(LoggedAtLeast(10));
  ASSERT_TRUE(WaitFor([&] { return sub.Payloads(kReadings).size() >= 10; }, seconds(30)));
  EXPECT_EQ(sub.Payloads("velm/lab-1/status").back(), "online");
  broker_.Stop();
  const int32_t before = Logged();
  std::this_thread::sleep_for(seconds(20));  // the outage itself
  // 20 s at 700 ms make about 28 readings; asking for 20 leaves room for a slow machine.
  EXPECT_GE(Logged(), before + 20) << "readings are logged meanwhile";
  ASSERT_TRUE(broker_.Start());
  // Five more ensure that the comparison covers readings made after the broker's return as well as
  // those of the outage.
  ASSERT_TRUE(LoggedAtLeast(Logged() + 5));
  ExpectEveryReadingOfTheLog(sub);
  velm.Signal(SIGTERM);
  EXPECT_EQ(velm.WaitExit(seconds(15)), 0);
  EXPECT_TRUE(
      WaitFor([&] { return sub.Payloads("velm/lab-1/status").back() == "offline"; }, seconds(10)));
}

TEST_F(PublishProgram, AProgramKilledWhileTheBrokerIsDownSendsEverythingAfterItsRestart) {
  TSubscriber sub(broker_, "velm/#", "kill-watcher");
  WriteNetworkFile();
  {
    TProgram velm(d_);
    ASSERT_TRUE(LoggedAtLeast(5));
    ASSERT_TRUE(WaitFor([&] { return sub.Payloads(kReadings).size() >= 5; }, seconds(30)));
    broker_.Stop();
    // These eight are logged with no broker to send them to, so they are still owed when the
    // program is killed.
    ASSERT_TRUE(LoggedAtLeast(Logged() + 8));
    velm.Signal(SIGKILL);
    // The first program is gone before the broker returns, so what is missing can only be sent by
    // the second.
    velm.WaitExit(seconds(10));
  }
  ASSERT_TRUE(broker_.Start());
  TProgram again(d_);
  ASSERT_TRUE(LoggedAtLeast(Logged() + 5));
  again.Signal(SIGTERM);
  EXPECT_EQ(again.WaitExit(seconds(15)), 0);
  // Compared after the program's end, when the log no longer grows.
  ExpectEveryReadingOfTheLog(sub);
}

// The log lost readings the broker had already acknowledged, as a power
// cut can do to a disk that lied about its writes: the seqs go on in a new
// series, and no seq of a series names two readings.
TEST_F(PublishProgram, ALogThatLostSentReadingsStartsANewSeriesAndNoSeqNamesTwoReadings) {
  TSubscriber sub(broker_, kReadings, "lost-watcher");
  WriteNetworkFile();
  // Unlike ExpectEveryReadingOfTheLog, this keeps repeated arrivals, because the test compares
  // them with each other.
  const auto readings = [&] {
    std::vector<TReading> all;
    for (const std::string& p : sub.Payloads(kReadings)) {
      const TReadingParse r = ParseReadingPayload(p);
      if (r.Reading) all.push_back(*r.Reading);
    }
    return all;
  };
  {
    TProgram velm(d_);
    ASSERT_TRUE(LoggedAtLeast(8));
    ASSERT_TRUE(WaitFor([&] { return readings().size() >= 8; }, seconds(30)));
    velm.Signal(SIGTERM);
    ASSERT_EQ(velm.WaitExit(seconds(15)), 0);
  }
  const std::string first = readings().front().Series;
  // Three whole records stay of at least eight, so the broker has seen more than the log holds.
  // The program must have ended first, or it could go on appending.
  fs::resize_file(d_ + "DATA/Ions.dat", 3 * sizeof(TIonRec));
  TProgram again(d_);
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::vector<TReading> all = readings();
        return std::count_if(all.begin(), all.end(),
                             [&](const TReading& r) { return r.Series != first; }) >= 5;
      },
      seconds(30)));
  again.Signal(SIGTERM);
  EXPECT_EQ(again.WaitExit(seconds(15)), 0);
  std::map<std::pair<std::string, int64_t>, TIonRec> named;
  std::set<std::string> series;
  std::string second;
  for (const TReading& r : readings()) {
    EXPECT_TRUE(ValidSeries(r.Series)) << r.Series;
    series.insert(r.Series);
    if (r.Series != first) second = r.Series;
    // emplace leaves an existing entry alone, so a second arrival of a series and seq is compared
    // with the first one's values.
    const auto [it, added] = named.emplace(std::make_pair(r.Series, r.Seq), r.Rec);
    if (added) continue;
    EXPECT_EQ(it->second.Time, r.Rec.Time) << r.Series << " " << r.Seq;
    EXPECT_EQ(it->second.Plus, r.Rec.Plus) << r.Series << " " << r.Seq;
  }
  EXPECT_EQ(series.size(), 2u);
  EXPECT_EQ(named.count({second, 0}), 1u) << "the new series begins at seq 0";
}

TEST_F(PublishProgram, AKilledProgramIsReportedOfflineByItsWill) {
  TSubscriber sub(broker_, "velm/lab-1/status");
  WriteNetworkFile();
  TProgram velm(d_);
  ASSERT_TRUE(WaitFor([&] { return !sub.Payloads("velm/lab-1/status").empty(); }, seconds(30)));
  velm.Signal(SIGKILL);
  // SIGKILL leaves the program no chance to send anything, so "offline" has to come from the
  // broker, which publishes a client's will when its connection breaks.
  EXPECT_TRUE(WaitFor(
      [&] {
        const std::vector<std::string> status = sub.Payloads("velm/lab-1/status");
        return status.size() >= 2 && status.back() == "offline";
      },
      seconds(30)));
}

// Started with no port chosen, the station runs but measures nothing: its
// retained status says "idle", never "online".
TEST_F(PublishProgram, AProgramWithNoPortOpenIsReportedIdle) {
  // SetUp stored COM1; this record replaces it with PortNum 0 while the counter keeps running.
  TCfgRec cfg{};
  cfg.Flags = 64;
  WriteCfgFile(d_ + "velm.cfg", cfg);
  WriteNetworkFile();
  TSubscriber sub(broker_, "velm/lab-1/status");
  TProgram velm(d_);
  ASSERT_TRUE(WaitFor([&] { return !sub.Payloads("velm/lab-1/status").empty(); }, seconds(30)));
  velm.Signal(SIGTERM);
  EXPECT_EQ(velm.WaitExit(seconds(15)), 0);
  EXPECT_TRUE(
      WaitFor([&] { return sub.Payloads("velm/lab-1/status").back() == "offline"; }, seconds(10)));
  // Read after the end, so that the list covers the program's whole life from its first status.
  const std::vector<std::string> status = sub.Payloads("velm/lab-1/status");
  EXPECT_EQ(std::count(status.begin(), status.end(), "online"), 0) << status.front();
  EXPECT_EQ(status.front(), "idle");
}

TEST_F(PublishProgram, WithoutNetworkSettingsNoNetworkSocketIsEverOpened) {
  TProgram velm(d_);
  std::set<std::string> seen;
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::set<std::string> now = InternetSockets(velm.Pid());
        // Gathered over all polls, so a socket seen once counts even if it is closed before the
        // tenth reading.
        seen.insert(now.begin(), now.end());
        return Logged() >= 10;
      },
      seconds(30)));
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(fs::exists(d_ + kNetworkFileName));
  EXPECT_FALSE(fs::exists(d_ + "DATA/Ions.seq"));
  velm.Signal(SIGTERM);
  EXPECT_EQ(velm.WaitExit(seconds(10)), 0);
}

}  // namespace
