// The collector against a real Mosquitto of the test's own, with the
// program's own publisher as the station.
#include "collect/collector.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "broker.h"
#include "net/payload.h"
#include "net/publisher.h"
#include "platform/files.h"
#include "store/ion_rec.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The collector in a thread of its own, its journal kept.
class TRunningCollector {
 public:
  // The thread gets copies of config and limits, so the caller's temporaries may go as soon as
  // this returns. The journal's callback runs on the collector's thread while the test reads the
  // lines, hence the lock around each append.
  TRunningCollector(const TCollectConfig& config, const TCollectLimits& limits)
      : journal_([this](const std::string& line) {
          const std::lock_guard lock(lock_);
          lines_.push_back(line);
        }),
        thread_([this, config, limits] {
          TCollector(config, journal_, limits).Run([this] { return stop_.load(); });
        }) {}
  ~TRunningCollector() {
    // Set before the join: Run() is handed this flag as its reason to stop, and without it the
    // join would wait forever.
    stop_ = true;
    thread_.join();
  }

  // Hands out a copy made under the lock, so callers can search the lines while the collector goes
  // on adding to them.
  std::vector<std::string> Lines() {
    const std::lock_guard lock(lock_);
    return lines_;
  }
  // Counts lines, not occurrences: a line that holds the text twice counts once. The part matches
  // anywhere in a line, so a short one may also hit lines of another kind.
  size_t Count(const std::string& part) {
    size_t n = 0;
    for (const std::string& l : Lines()) n += l.find(part) != std::string::npos;
    return n;
  }
  bool Says(const std::string& part) {
    return Eventually([&] { return Count(part) > 0; }, 30s);
  }
  // SaysConnected() is given one text, so the lines are joined again, each with its line end.
  bool Connected() {
    return Eventually(
        [&] {
          std::string all;
          for (const std::string& l : Lines()) all += l + "\n";
          return SaysConnected(all);
        },
        30s);
  }

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;
  TJournal journal_;
  std::atomic<bool> stop_{false};
  // Last of the members, as they are built in this order: the thread starts running at once and
  // uses the lock, the lines, the journal and the flag, which must all exist by then.
  std::thread thread_;
};

// Each test gets a broker and a folder of its own. The station and the collector are started by
// the test itself, in the order its story needs, and either may be stopped with reset() and
// started again against the same broker and files.
class Collector : public ::testing::Test {
 protected:
  explicit Collector(TBrokerOptions options = {true, 0}, TBrokerSecurity security = {})
      : broker_(options, std::move(security)) {}

  // The broker comes first, as Config() asks it for its address and CA file. A failed assertion
  // here keeps the test's body from running.
  void SetUp() override {
    ASSERT_TRUE(broker_.Start());
    ASSERT_TRUE(EnsureDirectories(StationData()));
    ASSERT_TRUE(EnsureDirectories(Config().Folder));
  }

  // Built anew on each call, so a giveUp_ changed in a test counts for the next StartCollector().
  // The client id stays the same across calls: the broker keeps a session by that id, and a
  // restarted collector must find its own again.
  TCollectConfig Config() const {
    TCollectConfig c;
    std::string why;
    // An address that does not parse makes value() throw, which fails the test; the reason in why
    // is not shown.
    c.Login.Address = ParseBrokerAddress(broker_.TlsUrl(), why).value();
    c.Login.Username = TBroker::kCollectorUser;
    c.Login.Password = TBroker::kCollectorPassword;
    c.Login.CaFile = broker_.CaFile();
    c.ClientId = "collector-under-test";
    c.Folder = dir_.Path() + "collected/";
    c.GiveUp = giveUp_;
    return c;
  }

  // Started and subscribed: a reading published before its subscription is
  // in place would never reach it.
  void StartCollector(TCollectLimits limits = {}) {
    // Counted before the start, so that a restarted collector is waited for by its own new
    // subscription. With one made by its predecessor, before is 1 and the wait below is for 2;
    // asking just for any would be met at once by the old one.
    const int before = broker_.Subscriptions(Config().ClientId, "velm/+/reading");
    // A test that restarts the collector calls collector_.reset() first. The assignment builds the
    // new one before it destroys the old, and both would then run with one client id on one
    // folder.
    collector_ = std::make_unique<TRunningCollector>(Config(), limits);
    ASSERT_TRUE(collector_->Connected());
    // Where the broker refuses the subscription, this wait could only time out, so such fixtures
    // clear subscribes_.
    if (subscribes_) {
      ASSERT_TRUE(broker_.Subscribed(Config().ClientId, "velm/+/reading", before + 1));
    }
  }

  std::string StationData() const { return dir_.Path() + "station/DATA"; }
  std::string StationLog() const { return StationData() + "/Ions.dat"; }
  std::string Collected(const std::string& station) const {
    // The synthetic records all lie in July 2009.
    return Config().Folder + station + "/Ions_2009-07.dat";
  }

  void StartStation() {
    TPublishSettings s = StationSettings(broker_, "lab-1");
    s.Discovery = false;
    station_ = std::make_unique<TPublisher>(StationData(), s);
  }

  // Appends the station's readings from to to - 1, as its acquisition does.
  void Log(int32_t from, int32_t to) {
    // Excludes to, unlike PublishRun() below, which includes it: Log(0, 40) writes 40 records, 0
    // to 39.
    for (int32_t i = from; i < to; ++i) {
      const TIonRec r = SyntheticRec(i);
      const TFile f = OpenForAppend(StationLog());
      ASSERT_TRUE(f.WriteAll(&r, sizeof r));
      // Told only after the record is in the file, so the station's log holds whatever its
      // publisher may send. With no station running the records reach the file alone.
      if (station_) station_->Logged(r);
    }
  }

  // Publishes any bytes, NUL and megabytes included, as the collector's user.
  bool PublishBytes(const std::string& topic, const std::string& bytes) const {
    // The payload travels in a file because a command-line argument can hold no NUL and has a
    // limited length. The file is overwritten by each call, which is fine as the command has ended
    // by the time this returns.
    const std::string file = dir_.Path() + "payload";
    WriteBytes(file, bytes);
    return RunCommand("mosquitto_pub -h localhost -p " + std::to_string(broker_.TlsPort()) +
                      " --cafile " + broker_.CaFile() + " -u " + TBroker::kCollectorUser + " -P '" +
                      TBroker::kCollectorPassword + "' -q 1 -t '" + topic + "' -f " + file) == 0;
  }

  // At least n, so a surplus record would pass here; tests that care compare the files or seqs
  // afterwards. On a timeout the journal goes to stderr, as it usually tells why. Needs a
  // collector in collector_.
  bool CollectedAll(const std::string& station, int32_t n) {
    const bool all = Eventually([&] { return FileRecCount(Collected(station)) >= n; }, 60s);
    if (!all) {
      for (const std::string& line : collector_->Lines()) std::fputs(line.c_str(), stderr);
    }
    return all;
  }

  // The order matters at the end of a test: members go in reverse, so the collector is joined and
  // the station stopped while the broker still runs, and the folder they write to goes last.
  TempDir dir_;
  std::chrono::milliseconds giveUp_ = TCollectConfig().GiveUp;
  bool subscribes_ = true;  // the broker grants the collector's subscriptions
  TBroker broker_;
  std::unique_ptr<TPublisher> station_;
  std::unique_ptr<TRunningCollector> collector_;
};

TEST_F(Collector, TheCollectedLogEqualsTheStationsLogRecordForRecord) {
  StartCollector();
  StartStation();
  Log(0, 40);
  ASSERT_TRUE(CollectedAll("lab-1", 40));
  // Compared only once all 40 are in and the station logs no more, so neither file is still
  // growing.
  EXPECT_EQ(ReadBytes(Collected("lab-1")), ReadBytes(StationLog()));
  // Said on the first reading only, not for the 39 that follow.
  EXPECT_EQ(collector_->Count("lab-1: a new station"), 1u);
}

// Each bad message must leave its reason in the journal and nothing on disk. A good reading sent
// after all of them shows that the collector still works.
TEST_F(Collector, BadMessagesAreRefusedOneLineEachAndTheCollectorGoesOn) {
  StartCollector();
  const std::string good = ReadingPayload({"lab-1", 0, SyntheticRec(0)});
  struct Case {
    std::string topic;
    std::string payload;
    const char* says;
  };
  // Explicit lengths keep the NUL inside the third payload, which a plain literal would end at.
  // The topics cover a path step, a Windows device name and a name of 65 letters, all of which
  // would otherwise become folder names. The last payload is 3 MiB of opening braces and is
  // refused for its length, not as bad JSON.
  const Case cases[] = {
      {"velm/lab-1/reading", "no json at all", "not JSON"},
      {"velm/lab-1/reading", "{\"station\":\"lab-1\",\"seq\":1}", "no valid \"time\""},
      {"velm/lab-1/reading", std::string("{\"a\":\"\0\"}", 10), "not JSON"},
      {"velm/lab-1/reading", ReadingPayload({"lab-1", -3, SyntheticRec(1)}), "no valid \"seq\""},
      {"velm/lab-1/reading",
       "{\"station\":\"lab-1\",\"seq\":1,\"time\":\"2026-12-15T21:03:04+01:00\","
       "\"ion_plus\":99999999.99,\"ion_minus\":1}",
       "ion_plus"},
      {"velm/lab-1/reading", ReadingPayload({"lab-2", 1, SyntheticRec(1)}), "another station"},
      {"velm/../reading", ReadingPayload({"lab-1", 1, SyntheticRec(1)}), "not a station's topic"},
      {"velm/CON/reading", ReadingPayload({"CON", 1, SyntheticRec(1)}), "device on Windows"},
      {"velm/" + std::string(65, 'a') + "/reading",
       ReadingPayload({std::string(65, 'a'), 1, SyntheticRec(1)}), "not a station's topic"},
      {"velm/lab-1/reading", ReadingPayload({"lab-1", kMaxSeq + 1, SyntheticRec(1)}),
       "seq out of range"},
      {"velm/lab-1/reading", std::string(3 << 20, '{'), "payload too long"},
  };
  // One at a time, each waiting for its line. The third case's text is already there from the
  // first, so its own check passes at once; the count of "not JSON" below is what covers it.
  for (const Case& c : cases) {
    ASSERT_TRUE(PublishBytes(c.topic, c.payload)) << c.topic;
    EXPECT_TRUE(collector_->Says(c.says)) << c.says;
  }
  // With the first and third cases this makes 22 messages that are not JSON, for which a single
  // line is expected.
  for (int i = 0; i < 20; ++i) PublishOnce(broker_, "velm/lab-1/reading", "junk");
  // Seq 0 of a station that has nothing collected yet, so it goes into the log without waiting
  // behind a gap.
  ASSERT_TRUE(PublishOnce(broker_, "velm/lab-1/reading", good));
  ASSERT_TRUE(CollectedAll("lab-1", 1));
  EXPECT_EQ(collector_->Count("not JSON"), 1u) << "repeats are counted, not written";
  // Waited for on its own: the record being in the log does not mean that this file has been
  // written yet, and the listing below would then miss it.
  ASSERT_TRUE(Eventually([&] { return fs::exists(Config().Folder + "lab-1/station.txt"); }, 10s));
  // The whole tree is listed, so a folder made for any refused topic or name would show up.
  // Sorted, since the iterator gives no fixed order.
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(Config().Folder))
    names.push_back(fs::relative(e.path(), Config().Folder).string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"lab-1", "lab-1/Ions_2009-07.dat", "lab-1/Ions_2009-07.seq",
                                      "lab-1/series", "lab-1/station.txt"}));
}

TEST_F(Collector, StationsWhoseNamesDifferOnlyInCaseGetNoSharedFolder) {
  StartCollector();
  ASSERT_TRUE(
      PublishOnce(broker_, "velm/lab-1/reading", ReadingPayload({"lab-1", 0, SyntheticRec(0)})));
  // Waited for before the other name appears, so that lab-1 is the one already known and LAB-1 the
  // one refused.
  ASSERT_TRUE(CollectedAll("lab-1", 1));
  ASSERT_TRUE(
      PublishOnce(broker_, "velm/LAB-1/reading", ReadingPayload({"LAB-1", 7, SyntheticRec(7)})));
  EXPECT_TRUE(collector_->Says("differs from lab-1 only in case"));
  EXPECT_EQ(FileRecCount(Collected("lab-1")), 1);
  EXPECT_FALSE(fs::exists(Config().Folder + "LAB-1"));
}

// Readings of seq from to to of a series, published as a station would.
void PublishRun(const TBroker& broker, const std::string& station, const std::string& series,
                int64_t from, int64_t to, int32_t value = 0) {
  // Both ends are included. value shifts the record but not the seq: seq 2 with value 500 carries
  // SyntheticRec(502), which lets a test tell two series with equal seqs apart.
  for (int64_t seq = from; seq <= to; ++seq) {
    TReading r{station, seq, SyntheticRec(static_cast<int32_t>(seq) + value), series};
    // A failure here ends this function only; the calling test goes on and fails at its next wait.
    ASSERT_TRUE(PublishOnce(broker, StationTopic(station, "reading"), ReadingPayload(r)));
  }
}

// Whole entries only: the division drops a tail shorter than one entry, and an empty file gives an
// empty list. The copy needs kSeqSize to be the size of an int64_t.
std::vector<int64_t> SeqsIn(const std::string& file) {
  const std::string bytes = ReadBytes(file);
  std::vector<int64_t> seqs(bytes.size() / kSeqSize);
  std::memcpy(seqs.data(), bytes.data(), seqs.size() * kSeqSize);
  return seqs;
}

std::vector<int64_t> Seqs(int64_t from, int64_t to) {
  std::vector<int64_t> r;
  for (int64_t s = from; s <= to; ++s) r.push_back(s);
  return r;
}

// Two counters under one name: each series in a folder of its own, each
// asked for its own readings.
TEST_F(Collector, TwoSeriesUnderOneNameAreCollectedApart) {
  const std::string a = "3f9a0c1d2b4e5f60";
  const std::string b = "0123456789abcdef";
  StartCollector();
  // Listening before the first reading is sent, because the check below takes the very first
  // request. Series a has no gap, so that request must be for series b.
  TSubscriber asks(broker_, "velm/lab-1/resend");
  PublishRun(broker_, "lab-1", a, 0, 2);
  ASSERT_TRUE(CollectedAll("lab-1", 3));
  PublishRun(broker_, "lab-1", b, 0, 1, 500);
  // Seq 2 is left out: 0 and 1 go into the log, 3 has to wait. That is why two records are
  // expected next, and four once 2 has come.
  PublishRun(broker_, "lab-1", b, 3, 3, 500);
  ASSERT_TRUE(collector_->Says("lab-1: readings of another series (" + b +
                               ") under this name; collected into lab-1~2"));
  ASSERT_TRUE(CollectedAll("lab-1~2", 2));
  EXPECT_TRUE(Eventually([&] { return !asks.Payloads("velm/lab-1/resend").empty(); }, 10s));
  EXPECT_EQ(asks.Payloads("velm/lab-1/resend")[0],
            "{\"series\":\"" + b + "\",\"from\":2,\"to\":2}");
  PublishRun(broker_, "lab-1", b, 2, 2, 500);
  ASSERT_TRUE(CollectedAll("lab-1~2", 4));
  const std::string folder = Config().Folder;
  EXPECT_EQ(ReadBytes(folder + "lab-1/series"), a + "\n");
  EXPECT_EQ(ReadBytes(folder + "lab-1~2/series"), b + "\n");
  EXPECT_TRUE(Eventually(
      [&] {
        return ReadBytes(folder + "lab-1~2/station.txt").find("\nseries=" + b + "\n") !=
               std::string::npos;
      },
      10s));
  EXPECT_EQ(SeqsIn(folder + "lab-1/Ions_2009-07.seq"), Seqs(0, 2));
  EXPECT_EQ(SeqsIn(folder + "lab-1~2/Ions_2009-07.seq"), Seqs(0, 3));
  std::vector<TIonRec> twin(4);
  const std::string bytes = ReadBytes(Collected("lab-1~2"));
  ASSERT_EQ(bytes.size(), twin.size() * sizeof(TIonRec));
  std::memcpy(twin.data(), bytes.data(), bytes.size());
  // Seqs alone would not show a mix-up, as both series start at 0. The shift by 500 proves that
  // these four records came from series b.
  for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(twin[k].Plus, SyntheticRec(k + 500).Plus) << k;
}

// The station asleep or not allowed to read its resend topic: the gap
// stays open, its later readings wait on disk, it is asked for again when
// the station says it is back, and filled then.
TEST_F(Collector, AGapStaysOpenUntilTheStationFillsItOrSaysTheReadingsAreGone) {
  TCollectLimits limits;
  // A short patience, so that the repeated requests come within seconds.
  limits.Repair.Patience = 1s;
  StartCollector(limits);
  TSubscriber asks(broker_, "velm/+/resend");
  PublishRun(broker_, "ghost", "", 0, 2);
  // Leaves 3 to 9 open, 7 readings, with 10 and 11 waiting behind them. The station named gone
  // gets a gap of 4, from 1 to 4.
  PublishRun(broker_, "ghost", "", 10, 11);
  PublishRun(broker_, "gone", "", 0, 0);
  PublishRun(broker_, "gone", "", 5, 5);
  const std::string ghost = Config().Folder + "ghost/";
  // Four requests for the same gap show that it is asked for again and again, and the checks that
  // follow show that this alone neither closes it nor reports it as missing.
  ASSERT_TRUE(Eventually([&] { return asks.Payloads("velm/ghost/resend").size() >= 4; }, 60s));
  EXPECT_EQ(SeqsIn(ghost + "waiting.seq"), (std::vector<int64_t>{10, 11}));
  EXPECT_EQ(collector_->Count("missing"), 0u);
  EXPECT_EQ(SeqsIn(ghost + "Ions_2009-07.seq"), Seqs(0, 2));
  ASSERT_TRUE(Eventually(
      [&] { return ReadBytes(ghost + "station.txt").find("gaps=7\n") != std::string::npos; }, 10s));
  EXPECT_NE(ReadBytes(ghost + "station.txt").find("waiting=2\n"), std::string::npos);
  // Back: asked at once, however long the backoff has grown.
  const size_t before = asks.Payloads("velm/ghost/resend").size();
  ASSERT_TRUE(PublishOnce(broker_, "velm/ghost/status", "online", true));
  ASSERT_TRUE(Eventually([&] { return asks.Payloads("velm/ghost/resend").size() > before; }, 10s));
  EXPECT_EQ(asks.Payloads("velm/ghost/resend").back(), "{\"from\":3,\"to\":9}");
  PublishRun(broker_, "ghost", "", 3, 9);
  // 12 records: 0 to 2 from before, the 7 resent, and the two that waited.
  ASSERT_TRUE(CollectedAll("ghost", 12));
  EXPECT_EQ(SeqsIn(ghost + "Ions_2009-07.seq"), Seqs(0, 11));
  // Emptied right after the last one is in the log.
  EXPECT_TRUE(Eventually([&] { return SizeOf(ghost + "waiting.seq") == 0; }, 10s));
  ASSERT_TRUE(Eventually(
      [&] { return ReadBytes(ghost + "station.txt").find("status=online\n") != std::string::npos; },
      10s));
  // The other answers that its 1 to 4 are gone.
  ASSERT_TRUE(PublishOnce(broker_, "velm/gone/gone", "{\"from\":1,\"to\":4}"));
  ASSERT_TRUE(collector_->Says("gone: 4 readings missing, seq 1 to 4"));
  // Only seq 0 and 5 were ever sent: with 1 to 4 declared gone, 5 no longer has anything to wait
  // for.
  ASSERT_TRUE(CollectedAll("gone", 2));
  // Counted over both stations, so it also shows that ghost's gap, which was filled in the end,
  // never was reported.
  EXPECT_EQ(collector_->Count("missing"), 1u);
  EXPECT_TRUE(Eventually(
      [&] {
        return ReadBytes(Config().Folder + "gone/station.txt").find("missing=4\n") !=
               std::string::npos;
      },
      10s));
}

TEST_F(Collector, AGapIsGivenUpAfterTheAdministratorsBoundReportedOnce) {
  // Set before StartCollector(), which reads it through Config().
  giveUp_ = 2s;
  TCollectLimits limits;
  limits.Repair.Patience = 1s;
  StartCollector(limits);
  PublishRun(broker_, "ghost", "", 0, 2);
  PublishRun(broker_, "ghost", "", 10, 11);
  ASSERT_TRUE(collector_->Says("ghost: 7 readings missing, seq 3 to 9"));
  // The three before the gap and the two that waited behind it. The seq file then jumps from 2 to
  // 10, which keeps the loss visible beside the log.
  ASSERT_TRUE(CollectedAll("ghost", 5));
  EXPECT_EQ(SeqsIn(Config().Folder + "ghost/Ions_2009-07.seq"),
            (std::vector<int64_t>{0, 1, 2, 10, 11}));
  std::this_thread::sleep_for(3s);  // the span in which a second report would come
  EXPECT_EQ(collector_->Count("readings missing"), 1u);
}

// The 5 is the number of messages the broker holds for an absent client; the rest are dropped,
// which opens a gap on purpose.
class CollectorWithSmallQueue : public Collector {
 protected:
  CollectorWithSmallQueue() : Collector(TBrokerOptions{true, 5}) {}
};

// The broker keeps 5 readings for the absent collector and drops the rest;
// the station sends them again when asked.
TEST_F(CollectorWithSmallQueue, ReadingsTheBrokerDroppedAreAskedForAndComeInOrder) {
  StartCollector();
  StartStation();
  // Gives the collector a session at the broker and a log that ends at seq 9, both of which the
  // restart builds on.
  Log(0, 10);
  ASSERT_TRUE(CollectedAll("lab-1", 10));
  collector_.reset();
  // 50 readings while the collector is away: the broker keeps 10 to 14 and drops the other 45, 15
  // to 59.
  Log(10, 60);
  // The station has handed all of them to the broker.
  ASSERT_TRUE(Eventually([&] { return ReadingsAtTheBroker(broker_) >= 60; }, 30s));
  StartCollector();
  // The broker's 5 first: readings it took while its queue for the
  // collector was still full would be dropped too, and nothing after them
  // would show the gap.
  ASSERT_TRUE(CollectedAll("lab-1", 15));
  // Seq 60 is what shows the collector that 15 to 59 are missing, so that it asks the station,
  // which is still running.
  Log(60, 70);
  ASSERT_TRUE(CollectedAll("lab-1", 70));
  EXPECT_EQ(ReadBytes(Collected("lab-1")), ReadBytes(StationLog()));
  std::vector<int64_t> seqs(70);
  const std::string bytes = ReadBytes(Config().Folder + "lab-1/Ions_2009-07.seq");
  ASSERT_EQ(bytes.size(), seqs.size() * kSeqSize);
  std::memcpy(seqs.data(), bytes.data(), bytes.size());
  // Each seq from 0 to 69 once and in place, so the resent readings went in before the live ones
  // that waited for them.
  for (size_t k = 0; k < seqs.size(); ++k) EXPECT_EQ(seqs[k], static_cast<int64_t>(k));
  EXPECT_EQ(collector_->Count("missing"), 0u);
}

// The station is gone before the collector comes back: only the session
// the broker kept for it can bring the readings of its absence.
TEST_F(Collector, ReadingsOfItsAbsenceComeFromTheSessionTheBrokerKept) {
  StartCollector();
  StartStation();
  Log(0, 10);
  ASSERT_TRUE(CollectedAll("lab-1", 10));
  collector_.reset();
  Log(10, 30);
  ASSERT_TRUE(Eventually([&] { return ReadingsAtTheBroker(broker_) >= 30; }, 30s));
  // Stopped before the collector returns, so no resend request can be answered and the 20 readings
  // can only come from the broker.
  station_.reset();
  StartCollector();
  ASSERT_TRUE(CollectedAll("lab-1", 30));
  EXPECT_EQ(ReadBytes(Collected("lab-1")), ReadBytes(StationLog()));
}

class CollectorRefusedItsSubscription : public Collector {
 protected:
  // Security() is static because it is called for the base's constructor argument, before any part
  // of the object exists. subscribes_ belongs to the base and so is set in the body.
  CollectorRefusedItsSubscription() : Collector(TBrokerOptions{true, 0}, Security()) {
    subscribes_ = false;
  }

  static TBrokerSecurity Security() {
    TBrokerSecurity s;
    s.RefuseSubscriptions = {TBroker::kCollectorUser};
    return s;
  }
};

TEST_F(CollectorRefusedItsSubscription, ARefusedSubscriptionIsJournaled) {
  StartCollector();
  EXPECT_TRUE(collector_->Says("not authorised to subscribe to velm/+/reading"));
}

class CollectorMayNotAsk : public Collector {
 protected:
  CollectorMayNotAsk() : Collector(TBrokerOptions{true, 0}, Security()) {}

  static TBrokerSecurity Security() {
    TBrokerSecurity s;
    // The collector's user may use the reading topics and the test's own, but no resend topic, so
    // its requests are refused while its subscription still works.
    s.Acl = "user " + std::string(TBroker::kCollectorUser) +
            "\ntopic readwrite velm/+/reading\ntopic readwrite velm-test/#\n";
    return s;
  }
};

TEST_F(CollectorMayNotAsk, ARefusedResendRequestIsJournaledAndCollectingGoesOn) {
  StartCollector();
  // Seq 5 straight after 0 opens a gap from 1 to 4, which makes the collector send the request
  // that is refused.
  for (const int64_t seq : {0, 5})
    ASSERT_TRUE(
        PublishOnce(broker_, "velm/ghost/reading",
                    ReadingPayload({"ghost", seq, SyntheticRec(static_cast<int32_t>(seq))})));
  EXPECT_TRUE(collector_->Says("not authorised to publish velm/ghost/resend"));
  ASSERT_TRUE(
      PublishOnce(broker_, "velm/other/reading", ReadingPayload({"other", 0, SyntheticRec(0)})));
  EXPECT_TRUE(CollectedAll("other", 1));
  // The refusal must cost only the request, not the connection.
  EXPECT_EQ(collector_->Count("not connected"), 0u);
}

// A port whose listener takes no connection: with its queue full the
// system drops further SYNs, as a firewall or an overwhelmed broker does.
class TSilentPort {
 public:
  TSilentPort() {
    // Zeroed, so the port is 0 and the system picks a free one at bind; getsockname() below then
    // puts the chosen port into the same address.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    fds_.push_back(::socket(AF_INET, SOCK_STREAM, 0));
    ::bind(fds_[0], reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fds_[0], 0);
    ::getsockname(fds_[0], reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
    // Linux still queues a connection at a backlog of 0, so these fill the queue before the
    // collector tries. Non-blocking, as a connect that finds no room would otherwise hang this
    // constructor.
    for (int i = 0; i < 3; ++i) {
      fds_.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
      ::connect(fds_.back(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
  }
  ~TSilentPort() {
    // The listener and its fillers stay open until here, so the port keeps its silence for as long
    // as the object lives.
    for (const int fd : fds_) ::close(fd);
  }
  int Port() const { return port_; }

 private:
  std::vector<int> fds_;
  int port_ = 0;
};

TEST_F(Collector, ABrokerThatNeverAnswersIsReportedAndTheCollectorStops) {
  // Declared before the collector and so destroyed after it: the port stays silent until the
  // collector has been joined.
  const TSilentPort silent;
  TCollectConfig c = Config();
  c.Login.Address.Port = silent.Port();
  // Not through StartCollector(), which would wait for a connection that never comes. That the
  // test ends at all is part of the check: the destructor's join returns only if Run() heeds the
  // stop flag without a broker.
  TRunningCollector running(c, {});
  EXPECT_TRUE(running.Says("no answer from the broker"));
}

}  // namespace

namespace {

// A station that published before the collector ever connected: the broker
// kept nothing for it, and the collector asks from seq 0, in chunks.
TEST_F(Collector, AStationMetForTheFirstTimeIsCollectedFromItsFirstReading) {
  StartStation();
  Log(0, 45);
  // All 45 have reached the broker before the collector has any session there, so none of them is
  // kept for it.
  ASSERT_TRUE(Eventually([&] { return ReadingsAtTheBroker(broker_) >= 45; }, 30s));
  TCollectLimits limits;
  // The first live reading, seq 45, leaves 0 to 44 open: chunks of 20 make it 0 to 19, 20 to 39
  // and 40 to 44, hence at least three requests below. More are allowed, as a slow answer may be
  // asked for twice.
  limits.Repair.Chunk = 20;
  TSubscriber asks(broker_, "velm/lab-1/resend");
  // The live readings below are all the collector ever gets to meet the
  // station by: they reach the broker after its subscription.
  StartCollector(limits);
  Log(45, 50);
  ASSERT_TRUE(CollectedAll("lab-1", 50));
  EXPECT_EQ(ReadBytes(Collected("lab-1")), ReadBytes(StationLog()));
  const std::vector<std::string> requests = asks.Payloads("velm/lab-1/resend");
  ASSERT_GE(requests.size(), 3u);
  const std::optional<TResendRequest> first = ParseResendRequest(requests[0]);
  ASSERT_TRUE(first) << requests[0];
  EXPECT_EQ(first->From, 0);
  EXPECT_EQ(first->To, 19);
  // A publisher names its series in its readings, and the request must carry it back.
  EXPECT_TRUE(ValidSeries(first->Series)) << requests[0];
  EXPECT_EQ(collector_->Count("missing"), 0u);
}

}  // namespace
