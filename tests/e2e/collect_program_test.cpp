// The built velm-collect against a real Mosquitto: fed by the built program
// with the simulated counter, and by the program's own publisher through a
// hard kill of the collector and a broker that lost everything; its command
// line; behind a site's broker bridging to the central one; and its service
// file as systemd reads it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "broker.h"
#include "net/payload.h"
#include "net/publisher.h"
#include "platform/files.h"
#include "process.h"
#include "program_run.h"
#include "readme_blocks.h"
#include "store/ion_rec.h"
#include "store/store.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// velm-collect started with a settings file, its journal in a file.
class TCollectProgram {
 public:
  TCollectProgram(const std::string& config, const std::string& journal)
      : journal_(journal),
        start_(static_cast<size_t>(std::max<int64_t>(SizeOf(journal), 0))),
        pid_(Spawn({VELM_COLLECT_EXE, "--config", config}, "", "/dev/null", journal)) {}
  ~TCollectProgram() { End(SIGKILL); }
  TCollectProgram(const TCollectProgram&) = delete;
  TCollectProgram& operator=(const TCollectProgram&) = delete;

  // Said in its own lines: a restarted collector writes on after the one before.
  bool Connected() const {
    return WaitFor([&] { return SaysConnected(Journal().substr(start_)); }, seconds(30));
  }
  std::string Journal() const { return ReadBytes(journal_); }
  // Sends sig and waits for the end: the exit code, or 128 + the signal.
  int End(int sig) {
    if (pid_ <= 0) return -1;
    kill(pid_, sig);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  std::string journal_;
  size_t start_;
  pid_t pid_;
};

// A helper program for the length of a test.
class TChild {
 public:
  explicit TChild(std::vector<std::string> args, const std::string& out = "/dev/null",
                  const std::string& err = "")
      : pid_(Spawn(std::move(args), "", out, err)) {}
  ~TChild() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;

  bool Started() const { return pid_ > 0; }
  // Whether it has ended by itself; its exit code then in code.
  bool Ended(int& code) {
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, WNOHANG) != pid_) return false;
    pid_ = -1;
    code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }

 private:
  pid_t pid_;
};

// The exit status of bad settings: the service is not started again after it.
constexpr int kSettingsError = 78;

// The exit code and output of velm-collect with args.
std::pair<int, std::string> RunCollect(const std::string& args) {
  TempDir dir;
  const int rc = RunCommand(std::string(VELM_COLLECT_EXE) + " " + args + " >" + dir.Path() +
                            "out 2>&1 </dev/null");
  return {rc, ReadBytes(dir.Path() + "out")};
}

class CollectProgram : public ::testing::Test {
 protected:
  static constexpr char kClientId[] = "collect-e2e";

  explicit CollectProgram(TBrokerOptions options = {true, 0}, TBrokerSecurity security = {})
      : broker_(options, security), d_(dir_.Path()) {}

  void SetUp() override { ASSERT_TRUE(broker_.Start()); }

  std::string Folder() const { return d_ + "collected/"; }
  std::string ConfigFile() const {
    const std::string path = d_ + "collect.ini";
    std::ofstream(path) << "[collect]\nbroker=" << broker_.TlsUrl()
                        << "\nusername=" << TBroker::kCollectorUser
                        << "\npassword=" << TBroker::kCollectorPassword
                        << "\nca_file=" << broker_.CaFile() << "\nclient_id=" << kClientId
                        << "\nfolder=" << Folder() << "\n";
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    return path;
  }
  // Started and subscribed: a reading published before its subscription is
  // in place would never reach it.
  std::unique_ptr<TCollectProgram> StartCollector() {
    const int before = broker_.Subscriptions(kClientId, "velm/+/reading");
    auto c = std::make_unique<TCollectProgram>(ConfigFile(), d_ + "journal.txt");
    EXPECT_TRUE(c->Connected()) << c->Journal();
    EXPECT_TRUE(broker_.Subscribed(kClientId, "velm/+/reading", before + 1)) << c->Journal();
    return c;
  }

  // The station's month logs one after the other, and their seqs; not the
  // readings waiting behind a gap.
  std::string Collected(const std::string& ext, const std::string& station = "lab-1") const {
    std::vector<std::string> names = FileNamesIn(Folder() + station);
    std::sort(names.begin(), names.end());
    std::string bytes;
    for (const std::string& n : names) {
      if (n.rfind("Ions_", 0) == 0 && n.size() > ext.size() &&
          n.substr(n.size() - ext.size()) == ext)
        bytes += ReadBytes(Folder() + station + "/" + n);
    }
    return bytes;
  }
  bool CollectedAll(const std::string& log, const std::string& station = "lab-1") const {
    return WaitFor([&] { return Collected(".dat", station).size() >= ReadBytes(log).size(); },
                   seconds(90));
  }
  // The collected log is the station's log, each record with its seq.
  void ExpectTheStationsLog(const std::string& log, const std::string& station = "lab-1") const {
    ASSERT_TRUE(CollectedAll(log, station))
        << station << ": " << Collected(".dat", station).size() / 16 << " of "
        << ReadBytes(log).size() / 16;
    EXPECT_EQ(Collected(".dat", station), ReadBytes(log)) << station;
    const std::string bytes = Collected(".seq", station);
    std::vector<int64_t> seqs(bytes.size() / sizeof(int64_t));
    std::memcpy(seqs.data(), bytes.data(), seqs.size() * sizeof(int64_t));
    for (size_t k = 0; k < seqs.size(); ++k) ASSERT_EQ(seqs[k], static_cast<int64_t>(k)) << station;
  }

  TempDir dir_;
  TBroker broker_;
  std::string d_;
};

TEST_F(CollectProgram, TheCollectedLogOfTheProgramWithTheSimulatedCounterEqualsItsCounterLog) {
  const std::string station = d_ + "station/";
  fs::create_directories(station);
  TCfgRec cfg{};
  cfg.PortNum = 1;
  cfg.Flags = 2 + 4 + 64;
  WriteCfgFile(station + "velm.cfg", cfg);
  std::ofstream(station + kNetworkFileName)
      << "[publish]\nenabled=true\nbroker=" << broker_.TlsUrl()
      << "\nstation=lab-1\nusername=" << TBroker::kUser << "\npassword=" << TBroker::kPassword
      << "\nca_file=" << broker_.CaFile() << "\n";
  const TChild sim({VELM_SIM_EXE, "--dir", station, "--interval-ms", "700"});
  ASSERT_TRUE(WaitFor([&] { return fs::exists(station + "ports/COM1"); }, seconds(10)));
  auto collector = StartCollector();
  const std::string log = station + "DATA/Ions.dat";
  {
    TProgram velm(station);
    ASSERT_TRUE(WaitFor([&] { return FileRecCount(log) >= 15; }, seconds(60)));
    velm.Signal(SIGTERM);
    EXPECT_EQ(velm.WaitExit(seconds(15)), 0);
  }
  ExpectTheStationsLog(log);
  EXPECT_EQ(collector->End(SIGTERM), 0);
  EXPECT_NE(collector->Journal().find("stopped"), std::string::npos);
}

constexpr size_t kSeqBytes = sizeof(int64_t);

// Readings behind a gap are acknowledged only once they are on disk: a
// collector killed while they wait has them again after its restart.
TEST_F(CollectProgram, ReadingsWaitingBehindAGapOutliveAKill) {
  const auto publish = [&](int64_t from, int64_t to) {
    for (int64_t seq = from; seq <= to; ++seq) {
      const TReading r{"lab-1", seq, SyntheticRec(static_cast<int32_t>(seq))};
      ASSERT_TRUE(PublishOnce(broker_, "velm/lab-1/reading", ReadingPayload(r)));
    }
  };
  auto collector = StartCollector();
  publish(0, 2);
  publish(10, 11);
  const std::string waiting = Folder() + "lab-1/waiting.seq";
  ASSERT_TRUE(
      WaitFor([&] { return SizeOf(waiting) == 2 * static_cast<int64_t>(kSeqBytes); }, seconds(30)))
      << collector->Journal();
  EXPECT_EQ(collector->End(SIGKILL), 128 + SIGKILL);
  collector = StartCollector();
  publish(3, 9);
  ASSERT_TRUE(WaitFor([&] { return Collected(".seq").size() >= 12 * kSeqBytes; }, seconds(60)))
      << collector->Journal();
  const std::string bytes = Collected(".seq");
  std::vector<int64_t> seqs(bytes.size() / kSeqBytes);
  std::memcpy(seqs.data(), bytes.data(), seqs.size() * kSeqBytes);
  std::vector<int64_t> expected(12);
  for (size_t k = 0; k < expected.size(); ++k) expected[k] = static_cast<int64_t>(k);
  EXPECT_EQ(seqs, expected);
  EXPECT_TRUE(WaitFor([&] { return SizeOf(waiting) == 0; }, seconds(10)));
}

// The program's own publisher as the station, logging readings much faster
// than a counter does.
class StationFeed {
 public:
  StationFeed(const TBroker& broker, const std::string& dir) : data_(dir + "station/DATA") {
    fs::create_directories(data_);
    TPublishSettings s = StationSettings(broker, "lab-1");
    s.Discovery = false;
    publisher_ = std::make_unique<TPublisher>(data_, s);
  }
  std::string Log() const { return data_ + "/Ions.dat"; }
  void Append(int32_t from, int32_t to) const {
    std::string bytes;
    for (int32_t i = from; i < to; ++i) {
      const TIonRec r = SyntheticRec(i);
      bytes.append(reinterpret_cast<const char*>(&r), sizeof r);
    }
    const TFile f = OpenForAppend(Log());
    ASSERT_TRUE(f.WriteAll(bytes.data(), bytes.size()));
  }

 private:
  std::string data_;
  std::unique_ptr<TPublisher> publisher_;
};

// A broker that queues the whole stream for the collector while it is dead:
// what arrives again is what the kill left unacknowledged.
class CollectProgramWithLongQueue : public CollectProgram {
 protected:
  CollectProgramWithLongQueue() : CollectProgram(TBrokerOptions{true, 100000}) {}
};

TEST_F(CollectProgramWithLongQueue, ACollectorKilledInMidStreamLosesNothingAndDoublesNothing) {
  StationFeed station(broker_, d_);
  auto collector = StartCollector();
  station.Append(0, 30000);
  for (int round = 1; round <= 2; ++round) {
    ASSERT_TRUE(
        WaitFor([&] { return Collected(".dat").size() >= round * 5000u * 16; }, seconds(60)));
    EXPECT_EQ(collector->End(SIGKILL), 128 + SIGKILL);
    collector = StartCollector();
  }
  ExpectTheStationsLog(station.Log());
  EXPECT_EQ(collector->Journal().find("missing"), std::string::npos) << collector->Journal();
}

class CollectProgramWithoutPersistence : public CollectProgram {
 protected:
  CollectProgramWithoutPersistence() : CollectProgram(TBrokerOptions{false, 0}) {}
};

// The broker loses the collector's session and everything queued for it;
// the station is asked for the readings again.
TEST_F(CollectProgramWithoutPersistence, ABrokerRestartedWhileTheCollectorWasAwayLosesNothing) {
  StationFeed station(broker_, d_);
  auto collector = StartCollector();
  station.Append(0, 100);
  ASSERT_TRUE(CollectedAll(station.Log()));
  EXPECT_EQ(collector->End(SIGTERM), 0);
  station.Append(100, 300);
  // At the broker, and queued there for the collector.
  ASSERT_TRUE(WaitFor([&] { return ReadingsAtTheBroker(broker_) >= 300; }, seconds(60)));
  broker_.Stop();
  ASSERT_TRUE(broker_.Start());
  collector = StartCollector();
  station.Append(300, 310);
  ExpectTheStationsLog(station.Log());
  EXPECT_EQ(collector->Journal().find("missing"), std::string::npos) << collector->Journal();
}

// What the site's broker keeps for the bridge while the line is down: less
// than an outage of the test brings, more than the readings it drops, so
// that they come through when the stations send them again.
constexpr int kSiteQueue = 100;

// The README's site broker, bridging to the central one, which has the
// README's ACL: stations -> site broker -> bridge -> central broker ->
// velm-collect, the stations played by velm-load.
class CollectProgramBehindABridge : public CollectProgram {
 protected:
  CollectProgramBehindABridge()
      : CollectProgram(TBrokerOptions{true, 100000}, Security(CentralAcl())),
        site_(TBrokerOptions{true, kSiteQueue, Bridge()}) {}

  static TBrokerSecurity Security(std::string acl) {
    TBrokerSecurity s;
    s.Acl = std::move(acl);
    return s;
  }
  static std::string CentralAcl() {
    return ReadmeBlock("# /etc/mosquitto/velm.acl") + ReadmeBlock("user site-a");
  }
  std::string Bridge() const {
    std::string bridge = ReadmeBlock("connection central");
    bridge = Replaced(bridge, "broker.example.org:8883",
                      "localhost:" + std::to_string(broker_.TlsPort()));
    bridge = Replaced(bridge, "/etc/mosquitto/ca.pem", broker_.CaFile());
    return Replaced(bridge, "remote_password ...",
                    std::string("remote_password ") + TBroker::kSitePassword);
  }

  // velm-load playing the stations at the site; its output in load.txt.
  std::unique_ptr<TChild> StartStations(int stations, int secs) const {
    const std::string config = d_ + "load.ini";
    std::ofstream(config) << "[load]\nbroker=" << site_.TlsUrl() << "\nusername=" << TBroker::kUser
                          << "\npassword=" << TBroker::kPassword << "\nca_file=" << site_.CaFile()
                          << "\n";
    fs::create_directories(d_ + "sent");
    return std::make_unique<TChild>(
        std::vector<std::string>{VELM_LOAD_EXE, "--config", config, "--stations",
                                 std::to_string(stations), "--seconds", std::to_string(secs),
                                 "--interval-ms", "20", "--prefix", "lab", "--logs", d_ + "sent",
                                 "--linger", "10"},
        d_ + "load.txt", d_ + "load.txt");
  }

  TBroker site_;
};

TEST_F(CollectProgramBehindABridge,
       ACutLineLosesNothingDoublesNothingAndItsGapIsRepairedThroughIt) {
  ASSERT_FALSE(CentralAcl().empty());
  ASSERT_TRUE(site_.Start());
  auto collector = StartCollector();
  const std::vector<std::string> stations{"lab-00001", "lab-00002"};
  const auto load = StartStations(static_cast<int>(stations.size()), 30);
  ASSERT_TRUE(load->Started());
  const auto flowing = [&](size_t records) {
    return std::all_of(stations.begin(), stations.end(), [&](const std::string& s) {
      return Collected(".dat", s).size() >= records * kRecSize;
    });
  };
  ASSERT_TRUE(WaitFor([&] { return flowing(10); }, seconds(60))) << collector->Journal();
  // The line cut for longer than the site's queue for the bridge holds.
  broker_.Stop();
  const int before = ReadingsAtTheBroker(site_);
  ASSERT_TRUE(
      WaitFor([&] { return ReadingsAtTheBroker(site_) >= before + 2 * kSiteQueue; }, seconds(60)));
  ASSERT_TRUE(broker_.Start());
  int code = -1;
  ASSERT_TRUE(WaitFor([&] { return load->Ended(code); }, seconds(150)))
      << ReadBytes(d_ + "load.txt");
  const std::string report = ReadBytes(d_ + "load.txt");
  EXPECT_EQ(code, 0) << report;
  for (const std::string& s : stations) ExpectTheStationsLog(d_ + "sent/" + s + ".dat", s);
  if (HasFailure()) ADD_FAILURE() << report << collector->Journal();
  // The site dropped readings; the stations sent them again when asked
  // through the bridge.
  EXPECT_EQ(report.find(" 0 sent again on request"), std::string::npos) << report;
  EXPECT_EQ(collector->Journal().find("missing"), std::string::npos) << collector->Journal();
  // The stations' answers that readings are gone go out too.
  ASSERT_TRUE(PublishOnce(site_, "velm/lab-00001/gone", R"({"from":1,"to":2})"));
  EXPECT_TRUE(WaitFor(
      [&] {
        for (const std::string& line : Lines(ReadBytes(broker_.LogFile()))) {
          if (line.find("Received PUBLISH from site-a") != std::string::npos &&
              line.find("'velm/lab-00001/gone'") != std::string::npos)
            return true;
        }
        return false;
      },
      seconds(20)));
}

TEST(CollectCommandLine, HelpVersionAndBadSettingsAnswerAtOnce) {
  TempDir dir;
  const std::string bad = dir.Path() + "bad.ini";
  WriteBytes(bad, "[collect]\nbroker=mqtt://localhost\n");
  const std::string unwritable = dir.Path() + "unwritable.ini";
  WriteBytes(dir.Path() + "file", "");
  WriteBytes(unwritable, "[collect]\nbroker=mqtt://localhost\nfolder=" + dir.Path() + "file/x\n");
  struct Case {
    std::string args;
    int rc;
    const char* says;
  };
  const Case cases[] = {
      {"--help", 0, "usage: velm-collect --config FILE"},
      {"--version", 0, "velm-collect " VELM_VERSION},
      {"", 2, "no --config FILE given"},
      {"--config", 2, "unexpected argument --config"},
      {"--config a --config b", 2, "unexpected argument --config"},
      {"--verbose", 2, "unexpected argument --verbose"},
      {"--config " + dir.Path() + "missing.ini", kSettingsError, "missing.ini: no such file"},
      {"--config " + bad, kSettingsError, "bad.ini: no folder given"},
      // A disk may come back: tried again.
      {"--config " + unwritable, 1, "cannot write into the folder"},
  };
  for (const Case& c : cases) {
    const auto [rc, out] = RunCollect(c.args);
    EXPECT_EQ(rc, c.rc) << c.args << ": " << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << c.args << ": " << out;
  }
}

}  // namespace

namespace {

// As systemd would load it from the installed package: the program at
// ExecStart's path, the system's own units beside it. Any warning fails.
TEST(CollectService, SystemdFindsNothingToObjectTo) {
  TempDir root;
  const std::string units = root.Path() + "lib/systemd/system/";
  fs::create_directories(root.Path() + "usr/bin");
  fs::create_directories(root.Path() + "lib/systemd");
  fs::copy("/lib/systemd/system", root.Path() + "lib/systemd/system",
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  fs::copy_file(VELM_COLLECT_EXE, root.Path() + "usr/bin/velm-collect");
  fs::copy_file(VELM_SERVICE_FILE, units + "velm-collect.service",
                fs::copy_options::overwrite_existing);
  const std::string out = root.Path() + "verify.txt";
  EXPECT_EQ(RunCommand("systemd-analyze verify --man=no --root=" + root.Path() + " " + units +
                       "velm-collect.service >" + out + " 2>&1"),
            0)
      << ReadBytes(out);
  EXPECT_EQ(ReadBytes(out), "");
}

// The values of key in the unit, one after the other.
std::vector<std::string> UnitValues(const std::string& key) {
  std::vector<std::string> values;
  std::ifstream in(VELM_SERVICE_FILE);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + "=", 0) != 0) continue;
    std::istringstream words(line.substr(key.size() + 1));
    for (std::string w; words >> w;) values.push_back(w);
  }
  return values;
}

// Restarted after a failure that may pass, never after one that cannot.
TEST(CollectService, BadSettingsOrACommandLineEndItForGood) {
  EXPECT_EQ(UnitValues("Restart"), std::vector<std::string>{"on-failure"});
  const std::vector<std::string> prevent = UnitValues("RestartPreventExitStatus");
  TempDir dir;
  WriteBytes(dir.Path() + "typo.ini", "[collect]\nbroker=mqtt://localhost\nfolder=/tmp\nuser=a\n");
  for (const std::string& args :
       {"--config " + dir.Path() + "typo.ini", std::string("--verbose")}) {
    const auto [rc, out] = RunCollect(args);
    ASSERT_NE(rc, 0) << args;
    EXPECT_NE(std::find(prevent.begin(), prevent.end(), std::to_string(rc)), prevent.end())
        << args << " ends with " << rc << ": " << out;
  }
  EXPECT_EQ(std::find(prevent.begin(), prevent.end(), "1"), prevent.end());
}

}  // namespace
