// Publishing against a real Mosquitto of the test's own.
#include "net/publisher.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <memory>

#include "broker.h"
#include "common/ole_date.h"
#include "net/json.h"
#include "net/outbox.h"
#include "net/payload.h"
#include "net/publishing.h"
#include "platform/files.h"
#include "store/store.h"
#include "support/zone_scope.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;

constexpr char kReadings[] = "velm/lab-1/reading";
constexpr char kGone[] = "velm/lab-1/gone";
constexpr char kSeries[] = "3f9a0c1d2b4e5f60";

// Takes the place of RenameFile to make replacing the mark fail, while renames onto other names
// still go through.
int FailMarkRename(const char* from, const char* to) {
  return std::string_view(to).ends_with(kMarkFileName) ? -1 : RenameOver(from, to);
}

// Gives -1 for a payload that is no JSON object or has no integer seq; real seqs start at 0, so
// the two cannot be confused.
int64_t SeqOf(const std::string& payload) {
  const TJsonParse p = ParseJsonObject(payload);
  return p.Object ? p.Object->Integer("seq").value_or(-1) : -1;
}

// Runs a broker and a data directory for each test, with the publisher started by the test itself.
// Unless a test writes its own mark, the three records logged by SetUp are history, so record 3
// gets seq 0 and a seq is the record's index less 3.
class Publishing : public ::testing::Test {
 protected:
  Publishing() : broker_(TBrokerOptions{true, 0}) {}
  explicit Publishing(TBrokerSecurity security)
      : broker_(TBrokerOptions{true, 0}, std::move(security)) {}

  // What the station's user may do, as a site's ACL would have it; the
  // collector's user may do anything.
  static TBrokerSecurity Acl(const std::string& station) {
    // The station's lines are put in as they are and must end with a newline, or the collector's
    // user line would run on from them. The function is static because derived fixtures call it
    // for the base constructor's argument, before the object exists.
    TBrokerSecurity s;
    s.Acl = "user " + std::string(TBroker::kUser) + "\n" + station + "user " +
            TBroker::kCollectorUser + "\ntopic readwrite #\n";
    return s;
  }

  void SetUp() override {
    ASSERT_TRUE(broker_.Start());
    EnsureDirectory(Data());
    // Must come before the publisher starts: its first mark begins the series after the records it
    // finds.
    WriteSyntheticLog(Log(), 3);  // history, never sent
  }
  void TearDown() override {
    // The publisher goes first, so that it is no longer running when the rename function is
    // changed back for the next test.
    publisher_.reset();
    RenameFile = RenameOver;
  }

  std::string Data() const { return dir_.Path() + "DATA"; }
  std::string Log() const { return Data() + "/Ions.dat"; }
  std::string Mark() const { return Data() + "/" + kMarkFileName; }
  // A mark of series kSeries whose seqs start at the log's first record.
  void WriteMark(int64_t acked, int64_t reserved, int64_t origin = 0) const {
    // Acked is the first seq not yet acknowledged, and seqs from reserved on need a new mark on
    // disk before they may be sent. The origin is the seq of the log's first record: 10 with three
    // records makes them 10 to 12.
    WriteBytes(Mark(), std::string("velm-seq 1\nseries ") + kSeries + "\norigin " +
                           std::to_string(origin) + " -\nacked " + std::to_string(acked) +
                           "\nreserved " + std::to_string(reserved) + "\n");
  }

  TPublishSettings Settings() const { return StationSettings(broker_, "lab-1"); }

  // The new publisher is built before the assignment destroys the old one. A test that starts a
  // second one resets publisher_ first, or two would work on the same mark at once.
  void Start(const TPublishSettings& s) { publisher_ = std::make_unique<TPublisher>(Data(), s); }

  bool StatusReads(const std::string& part) const {
    return Eventually([&] { return publisher_->Status().Text.find(part) != std::string::npos; },
                      20s);
  }

  // Appends readings from to to - 1 as the acquisition does.
  void Append(int32_t from, int32_t to) {
    // The end is left out: Append(3, 8) logs the five records 3 to 7.
    for (int32_t i = from; i < to; ++i) Append(SyntheticRec(i));
  }

  void Append(const TIonRec& r) {
    // The record is in the file before the publisher hears of it, as the publisher reads what it
    // sends from the log. Without a publisher the reading is only logged.
    const TFile f = OpenRegular(Log(), TFileAccess::Append);
    f.WriteAll(&r, sizeof r);
    if (publisher_) publisher_->Logged(r);
  }

  // The seqs that arrived on the reading topic, in order.
  std::vector<int64_t> Seqs(const TSubscriber& sub) const {
    std::vector<int64_t> seqs;
    for (const std::string& p : sub.Payloads(kReadings)) seqs.push_back(SeqOf(p));
    return seqs;
  }

  bool Arrived(const TSubscriber& sub, size_t count) const {
    // Counts messages, repeats included, and is content with more than count; what exactly came is
    // for the caller to compare.
    return Eventually([&] { return sub.Payloads(kReadings).size() >= count; }, 30s);
  }

  // Members are destroyed in reverse order, so the publisher ends before the broker it talks to
  // and before the directory it writes in.
  TempDir dir_;
  TBroker broker_;
  std::unique_ptr<TPublisher> publisher_;
};

// Each seq where it first came.
std::vector<int64_t> FirstOccurrences(const std::vector<int64_t>& seqs) {
  // Keeps the order of arrival instead of sorting: {0, 1, 0, 2} gives {0, 1, 2}, but {0, 2, 1}
  // stays as it is and fails a comparison with Range.
  std::vector<int64_t> first;
  for (const int64_t s : seqs) {
    if (std::find(first.begin(), first.end(), s) == first.end()) first.push_back(s);
  }
  return first;
}

std::vector<int64_t> Range(int64_t from, int64_t to) {
  std::vector<int64_t> r;
  for (int64_t s = from; s < to; ++s) r.push_back(s);
  return r;
}

TEST_F(Publishing, ReadingsArriveInOrderWithTheirValuesAndTheNewestIsTheState) {
  TSubscriber sub(broker_, "velm/#");
  Start(Settings());
  // The status is awaited before logging so that the readings go out live, as the check on the
  // state topic needs.
  ASSERT_TRUE(StatusReads("every reading sent"));
  Append(3, 23);
  ASSERT_TRUE(Arrived(sub, 20));
  // The log's history before publishing was set up has no seq.
  EXPECT_EQ(Seqs(sub), Range(0, 20));
  const std::string series = ParseMark(ReadBytes(Mark())).value_or(TOutboxMark{}).Series;
  EXPECT_TRUE(ValidSeries(series));
  const std::vector<std::string> payloads = sub.Payloads(kReadings);
  // Payload k must be record 3 + k, which ties the seq to the right record and not just to a
  // rising number.
  for (size_t k = 0; k < payloads.size(); ++k) {
    const TReadingParse r = ParseReadingPayload(payloads[k]);
    ASSERT_TRUE(r.Reading) << payloads[k];
    EXPECT_EQ(r.Reading->Series, series);
    EXPECT_EQ(r.Reading->Rec.Plus, SyntheticRec(static_cast<int32_t>(3 + k)).Plus);
    EXPECT_EQ(r.Reading->Rec.Minus, SyntheticRec(static_cast<int32_t>(3 + k)).Minus);
    EXPECT_EQ(r.Reading->Rec.Time, SyntheticRec(static_cast<int32_t>(3 + k)).Time);
  }
  // Only the last state is compared, since the state topic need not show each of twenty quick
  // readings.
  EXPECT_TRUE(Eventually(
      [&] {
        const std::vector<std::string> state = sub.Payloads("velm/lab-1/state");
        return !state.empty() && SeqOf(state.back()) == 19;
      },
      10s));
  EXPECT_EQ(sub.Payloads("velm/lab-1/status"), std::vector<std::string>{"online"});
  // Ending the publisher in the normal way must leave "offline" behind, without waiting for the
  // broker to miss it.
  publisher_.reset();
  EXPECT_TRUE(
      Eventually([&] { return sub.Payloads("velm/lab-1/status").back() == "offline"; }, 10s));
}

// A station that runs but measures nothing says so in its retained status,
// told to a consumer that comes later too, and the last will is unchanged.
TEST_F(Publishing, TheRetainedStatusIsIdleWhileTheCounterBringsNothing) {
  constexpr char kStatus[] = "velm/lab-1/status";
  TSubscriber sub(broker_, kStatus);
  const auto last = [&] {
    const std::vector<std::string> p = sub.Payloads(kStatus);
    return p.empty() ? std::string() : p.back();
  };
  Start(Settings());
  ASSERT_TRUE(StatusReads("every reading sent"));
  publisher_->Measuring(false);
  ASSERT_TRUE(Eventually([&] { return last() == "idle"; }, 10s)) << last();
  {
    // Subscribes after the change, so it can learn of it only from the retained message. The exact
    // list shows that the earlier "online" was replaced and not kept beside it.
    TSubscriber later(broker_, kStatus);
    EXPECT_TRUE(Eventually(
        [&] { return later.Payloads(kStatus) == std::vector<std::string>{"idle"}; }, 10s));
  }
  publisher_->Measuring(true);
  EXPECT_TRUE(Eventually([&] { return last() == "online"; }, 10s)) << last();
  publisher_.reset();
  EXPECT_TRUE(Eventually([&] { return last() == "offline"; }, 10s)) << last();
  // The exact list also shows that a status is not repeated while nothing changes.
  EXPECT_EQ(sub.Payloads(kStatus),
            (std::vector<std::string>{"online", "idle", "online", "offline"}));
}

TEST_F(Publishing, APlainConnectionCarriesTheSameReadings) {
  TSubscriber sub(broker_, kReadings);
  // Only the URL and the CA file differ from the other tests, so readings must not depend on TLS.
  TPublishSettings plain = Settings();
  plain.Broker = broker_.PlainUrl();
  plain.CaFile.clear();
  Start(plain);
  ASSERT_TRUE(StatusReads("Connected to localhost:" + std::to_string(broker_.PlainPort())));
  Append(3, 8);
  ASSERT_TRUE(Arrived(sub, 5));
  EXPECT_EQ(Seqs(sub), Range(0, 5));
}

TEST_F(Publishing, ReadingsOfABrokerOutageArriveAfterwardsNoneMissing) {
  TSubscriber sub(broker_, kReadings, "outage-watcher");
  Start(Settings());
  ASSERT_TRUE(StatusReads("every reading sent"));
  Append(3, 8);
  ASSERT_TRUE(Arrived(sub, 5));
  broker_.Stop();
  ASSERT_TRUE(StatusReads("Not connected to localhost"));
  // Records 8 to 39 make the 32 waiting readings; with the five sent before the stop that is 37,
  // seqs 0 to 36.
  Append(8, 40);
  ASSERT_TRUE(StatusReads("32 readings waiting"));
  ASSERT_TRUE(broker_.Start());
  ASSERT_TRUE(Arrived(sub, 37));
  // Arrived may be satisfied by repeats while later seqs are still to come, so the publisher must
  // also report that nothing waits.
  ASSERT_TRUE(StatusReads("every reading sent"));
  // At least once: a reading in flight at the stop may come twice.
  EXPECT_EQ(FirstOccurrences(Seqs(sub)), Range(0, 37));
}

TEST_F(Publishing, ReadingsUnsentAtTheEndAreSentByTheNextRun) {
  TSubscriber sub(broker_, kReadings, "restart-watcher");
  // Stopped before the first run, so that none of its readings can be sent and all ten are left to
  // the second.
  broker_.Stop();
  Start(Settings());
  // Logged without waiting for a status: the test counts on the series beginning at the log's end
  // as it was when Start returned. Records 3 to 12 then become seqs 0 to 9.
  Append(3, 13);
  publisher_.reset();
  ASSERT_TRUE(broker_.Start());
  Start(Settings());
  ASSERT_TRUE(Arrived(sub, 10));
  EXPECT_EQ(Seqs(sub), Range(0, 10));
  // The backlog never poses as the current reading.
  EXPECT_TRUE(sub.Payloads("velm/lab-1/state").empty());
}

TEST_F(Publishing, StatusSaysWhyAndTheMendedSettingsSendWhatWaited) {
  struct Case {
    const char* name;
    TPublishSettings settings;
    const char* says;
  };
  // Each copy of the good settings has one thing wrong, so the status text can be tied to that one
  // cause.
  TPublishSettings password = Settings();
  password.Password = "wrong";
  TPublishSettings ca = Settings();
  ca.CaFile = broker_.OtherCaFile();
  TPublishSettings host = Settings();
  // The top-level domain .invalid is reserved and does not resolve, whatever the network of the
  // machine.
  host.Broker = "mqtts://no-such-host.invalid:8883";
  TPublishSettings port = Settings();
  port.Broker = "mqtts://localhost:" + std::to_string(FreePort());
  TPublishSettings plain = Settings();
  plain.Broker = "mqtts://localhost:" + std::to_string(broker_.PlainPort());
  TPublishSettings cafile = Settings();
  cafile.CaFile = dir_.Path() + "missing.pem";
  const Case cases[] = {
      {"password", password, "user name or password refused"},
      {"CA", ca, "certificate not trusted"},
      {"host", host, "host not found"},
      {"port", port, "connection refused"},
      {"plain port", plain, "Not connected to localhost"},
      {"CA file", cafile, "holds no certificate that can be read"},
  };
  TSubscriber sub(broker_, kReadings);
  // The index of the next record to log. It runs on through the cases, so the backlog grows by
  // three each time and next - 3 is the number of readings waiting: 3 after the first case, 18
  // after the sixth.
  int32_t next = 3;
  for (const Case& c : cases) {
    Start(c.settings);
    EXPECT_TRUE(StatusReads(c.says)) << c.name << ": " << publisher_->Status().Text;
    rusage before{};
    // Counts the CPU time of the whole process, all threads included, so a connection retried
    // without a pause shows up here.
    getrusage(RUSAGE_SELF, &before);
    Append(next, next + 3);
    next += 3;
    ASSERT_TRUE(StatusReads(std::to_string(next - 3) + " readings waiting")) << c.name;
    std::this_thread::sleep_for(2s);  // a span to measure the CPU of failing in
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const auto cpu = [](const rusage& u) {
      return u.ru_utime.tv_sec + u.ru_stime.tv_sec +
             (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    EXPECT_LT(cpu(after) - cpu(before), 0.5) << c.name;
    EXPECT_TRUE(sub.Payloads(kReadings).empty()) << c.name;
    // Each case ends its publisher before the next starts; the unsent readings stay in the log and
    // must still be counted by the next one.
    publisher_.reset();
  }
  Start(Settings());
  ASSERT_TRUE(Arrived(sub, static_cast<size_t>(next - 3)));
  EXPECT_EQ(Seqs(sub), Range(0, next - 3));
}

// Readings 0 to 200,000 of a long log were moved into an archive by the
// start-up trim before this run.
TEST_F(Publishing, ResendRequestsAreAnsweredFromTheLogAndArchivesHostileOnesChangeNothing) {
  WriteSyntheticLog(Log(), 1000001);
  // Everything is marked as acknowledged, so what arrives later on the reading topic comes from
  // the requests.
  WriteMark(1000001, 1000001);
  // Without this hook the trim would not tell the mark which seqs went into which archive. It is
  // set just for the trim and cleared after it.
  BeforeCounterTrim = [](const TCounterTrim& t) { return OutboxBeforeTrim(DataDir, t); };
  InitStoreIn(dir_.Path());
  BeforeCounterTrim = nullptr;
  ASSERT_EQ(FileRecCount(Log()), 800000);
  TSubscriber sub(broker_, kReadings);
  Start(Settings());
  ASSERT_TRUE(StatusReads("every reading sent"));
  const std::string log = ReadBytes(Log());
  // The second text is a proper request with a huge range, and the one that gets an answer. The
  // others are malformed, start past the newest seq sent, or name a series that is not this
  // station's.
  for (const char* hostile : {"not json", R"({"from":0,"to":9223372036854775807})",
                              R"({"from":9000000000,"to":9000000001})",
                              R"({"from":9223372036854775800,"to":9223372036854775807})",
                              R"({"series":"0000000000000000","from":5,"to":7})", R"({"from":5})",
                              R"({"from":[1],"to":2})", "{\"from\":1,\"to\":\x01}"}) {
    ASSERT_TRUE(PublishOnce(broker_, "velm/lab-1/resend", hostile));
  }
  // Crosses the border between files: the archive ends with 200000 and the log now begins with
  // 200001.
  ASSERT_TRUE(PublishOnce(broker_, "velm/lab-1/resend", ResendPayload({199998, 200002})));
  ASSERT_TRUE(PublishOnce(broker_, "velm/lab-1/resend", ResendPayload({5, 7})));
  // The huge range costs one bounded pass of 100,000 readings.
  const std::vector<int64_t> bounded = Range(0, 100000);
  // The answers must come whole and in the order asked: 100,000 readings, then 5, then 3, so
  // 100,008 in all.
  std::vector<int64_t> expected = bounded;
  for (const std::vector<int64_t>& again : {Range(199998, 200003), Range(5, 8)})
    expected.insert(expected.end(), again.begin(), again.end());
  ASSERT_TRUE(Arrived(sub, expected.size()));
  EXPECT_EQ(Seqs(sub), expected);
  for (const std::string& p : sub.Payloads(kReadings)) {
    const TReadingParse r = ParseReadingPayload(p);
    ASSERT_TRUE(r.Reading);
    // The seqs start at record 0 here, and each synthetic record carries its index in Plus, so
    // equality shows that the right record was read on both sides of the border.
    ASSERT_EQ(r.Reading->Rec.Plus, r.Reading->Seq);
  }
  // Live readings go on beside it.
  Append(1000001, 1000002);
  ASSERT_TRUE(Arrived(sub, expected.size() + 1));
  EXPECT_EQ(Seqs(sub).back(), 1000001);
  // The log may grow but its old bytes must be the same, so answering requests has not rewritten
  // it.
  EXPECT_EQ(ReadBytes(Log()).substr(0, log.size()), log);
}

// The time of a reading payload as sent.
std::string TimeOf(const std::string& payload) {
  const TJsonParse p = ParseJsonObject(payload);
  return p.Object ? p.Object->String("time").value_or("") : "";
}

// Both passes of the hour repeated when summer time ends, in the order the
// log has them; asked for again, each goes with the offset it had.
TEST_F(Publishing, TheSecondPassOfTheRepeatedHourGoesOutInStandardTimeAlsoWhenSentAgain) {
  const ZoneScope zone("Europe/Berlin");
  // The first step goes back from 2:59:59 to 2:00:00, which is the sign in the log that the second
  // pass has begun. The records hold local time without an offset.
  const TDateTimeParts night[] = {{2026, 10, 25, 2, 59, 59, 0},
                                  {2026, 10, 25, 2, 0, 0, 0},
                                  {2026, 10, 25, 2, 0, 1, 0},
                                  {2026, 10, 25, 3, 0, 0, 0}};
  const std::vector<std::string> times = {
      "2026-10-25T02:59:59.000+02:00", "2026-10-25T02:00:00.000+01:00",
      "2026-10-25T02:00:01.000+01:00", "2026-10-25T03:00:00.000+01:00"};
  TSubscriber sub(broker_, kReadings);
  Start(Settings());
  ASSERT_TRUE(StatusReads("every reading sent"));
  for (const TDateTimeParts& when : night) Append(TIonRec{EncodeOleDate(when), 100, 100});
  ASSERT_TRUE(Arrived(sub, 4));
  ASSERT_TRUE(PublishOnce(broker_, "velm/lab-1/resend", ResendPayload({0, 3})));
  // Asks for one reading from the middle of the second pass. The request does not contain the step
  // back, yet the offset must still be +01:00.
  ASSERT_TRUE(PublishOnce(broker_, "velm/lab-1/resend", ResendPayload({2, 2})));
  // Four live readings, four for the first request and one for the second.
  ASSERT_TRUE(Arrived(sub, 9));
  std::vector<std::string> sent;
  for (const std::string& p : sub.Payloads(kReadings)) sent.push_back(TimeOf(p));
  std::vector<std::string> expected = times;
  expected.insert(expected.end(), times.begin(), times.end());
  expected.push_back(times[2]);
  EXPECT_EQ(sent, expected);
  // Ended here, while the zone is still set; TearDown runs only after the zone scope has been
  // left.
  publisher_.reset();
}

// Seqs 0 to 9 of the series are no longer held (say an archive removed by
// hand); the log holds 10 to 12.
TEST_F(Publishing, RequestsOfItsSeriesAreAnsweredAndWhatItNoLongerHoldsIsGone) {
  // Acked is past the last record, so nothing is waiting and the readings that arrive are answers.
  WriteMark(13, 13, 10);
  TSubscriber sub(broker_, "velm/lab-1/+");
  Start(Settings());
  ASSERT_TRUE(StatusReads("every reading sent"));
  // Names another series and must get no answer, although the station holds seqs 10 to 12 of its
  // own.
  ASSERT_TRUE(
      PublishOnce(broker_, "velm/lab-1/resend", ResendPayload({10, 12, "0123456789abcdef"})));
  // A request without a series is taken to mean the station's current one.
  ASSERT_TRUE(PublishOnce(broker_, "velm/lab-1/resend", ResendPayload({11, 11})));
  // Asking from seq 0, as a collector meeting the station first does; past
  // its newest seq sent there is nothing to answer.
  ASSERT_TRUE(PublishOnce(broker_, "velm/lab-1/resend", ResendPayload({0, 50, kSeries})));
  ASSERT_TRUE(PublishOnce(broker_, "velm/lab-1/resend", ResendPayload({12, 12, kSeries})));
  ASSERT_TRUE(Arrived(sub, 5));
  // Seq 11 from the request without a series, 10 to 12 as the part still held of 0 to 50, and 12
  // from the last request. An answer to the foreign series would have put 10, 11 and 12 in front.
  EXPECT_EQ(Seqs(sub), (std::vector<int64_t>{11, 10, 11, 12, 12}));
  for (const std::string& p : sub.Payloads(kReadings)) {
    const TReadingParse r = ParseReadingPayload(p);
    ASSERT_TRUE(r.Reading) << p;
    EXPECT_EQ(r.Reading->Series, kSeries);
    EXPECT_EQ(r.Reading->Rec.Plus, r.Reading->Seq - 10);
  }
  // One message covers the whole missing range, both ends included; the requests that could be met
  // in full bring none.
  EXPECT_EQ(sub.Payloads(kGone), std::vector<std::string>{ResendPayload({0, 9, kSeries})});
}

// Ions.seq cannot be replaced when the reservation runs out, while a long
// request is being answered: the readings wait, and so does the request.
TEST_F(Publishing, AMarkThatCannotBeWrittenPausesPublishingUntilItCanBe) {
  WriteSyntheticLog(Log(), 20000);
  // The reservation leaves room for seq 20000 alone, so the second new reading needs the mark to
  // be written again.
  WriteMark(20000, 20001);
  TSubscriber sub(broker_, "velm/lab-1/+");
  Start(Settings());
  ASSERT_TRUE(StatusReads("every reading sent"));
  RenameFile = FailMarkRename;
  // Asks for the 20,000 old readings, to have a long answer under way when the mark cannot be
  // written.
  ASSERT_TRUE(PublishOnce(broker_, "velm/lab-1/resend", ResendPayload({0, 19999})));
  ASSERT_TRUE(Arrived(sub, 1));
  Append(20000, 20002);
  ASSERT_TRUE(StatusReads("Publishing paused: cannot write " + NativePath(Mark())));
  // From here the mark can be written again and both the answer and the live readings go on. Seq
  // 20001 is sent as one that waited, so it does not become the current state.
  RenameFile = RenameOver;
  const auto distinct = [&] {
    // Answers and live readings mix, and some may come twice, so order and repeats are removed and
    // only completeness is compared.
    std::vector<int64_t> seqs = Seqs(sub);
    std::sort(seqs.begin(), seqs.end());
    seqs.erase(std::unique(seqs.begin(), seqs.end()), seqs.end());
    return seqs;
  };
  ASSERT_TRUE(Eventually([&] { return distinct().size() >= 20002; }, 60s));
  EXPECT_EQ(distinct(), Range(0, 20002));
  // Seq 20001 was never reserved while the mark could not say so.
  for (const std::string& p : sub.Payloads("velm/lab-1/state")) EXPECT_LT(SeqOf(p), 20001) << p;
}

TEST_F(Publishing, DiscoveryMakesThreeSensorsOrRemovesThem) {
  TSubscriber sub(broker_, "homeassistant/#");
  Start(Settings());
  // The fourth message is the subscriber's own on velm-test/probe, which the loop skips and which
  // the check at the end expects as well.
  ASSERT_TRUE(Eventually([&] { return sub.Messages().size() >= 4; }, 10s));
  size_t configs = 0;
  for (const auto& [topic, payload] : sub.Messages()) {
    if (topic.rfind("homeassistant/sensor/velm_lab-1/", 0) != 0) continue;
    ++configs;
    EXPECT_NE(payload.find("\"state_topic\":\"velm/lab-1/state\""), std::string::npos);
  }
  EXPECT_EQ(configs, 3u);
  publisher_.reset();
  TPublishSettings off = Settings();
  // With discovery off, the next run must clear the configs the first one left retained, not just
  // refrain from sending new ones.
  off.Discovery = false;
  Start(off);
  ASSERT_TRUE(StatusReads("every reading sent"));
  // Retained configs are gone: a new subscriber gets none.
  TSubscriber later(broker_, "homeassistant/#");
  for (const auto& [topic, payload] : later.Messages())
    EXPECT_EQ(topic, "velm-test/probe") << payload;
}

// The retained topics under a prefix of the broker, as a newcomer finds them.
std::vector<std::string> RetainedUnder(const TBroker& broker, const std::string& prefix) {
  // A new subscriber on each call, as one already connected would also hold messages that have
  // since been cleared. The messages are read straight away, which counts on the constructor
  // waiting for the retained ones.
  const TSubscriber sub(broker, "#");
  std::vector<std::string> topics;
  for (const auto& [topic, payload] : sub.Messages()) {
    if (topic.rfind(prefix, 0) == 0) topics.push_back(topic);
  }
  return topics;
}

// Renamed on the page, a station leaves nothing retained under its old name,
// and a new discovery prefix nothing under the old one.
TEST_F(Publishing, ARenamedStationClearsWhatItsOldNameLeftRetained) {
  // Has a publisher of its own, so the fixture's publisher_ stays empty and Append only writes the
  // log. That is why the reading is also passed to publishing.Logged below.
  TPublishing publishing(dir_.Path() + kNetworkFileName, Data());
  std::string why;
  ASSERT_TRUE(publishing.Apply(Settings(), why)) << why;
  ASSERT_TRUE(Eventually(
      [&] { return publishing.StatusLine().find("every reading sent") != std::string::npos; },
      20s));
  const TIonRec live = SyntheticRec(3);
  Append(live);
  publishing.Logged(live);
  // The two are status and state; the reading topic is not retained, and the state appears only
  // once a live reading has been sent.
  ASSERT_TRUE(Eventually([&] { return RetainedUnder(broker_, "velm/lab-1/").size() == 2; }, 20s));
  EXPECT_EQ(RetainedUnder(broker_, "homeassistant/sensor/velm_lab-1/").size(), 3u);

  TPublishSettings renamed = StationSettings(broker_, "lab-2");
  renamed.DiscoveryPrefix = "site-2";
  ASSERT_TRUE(publishing.Apply(renamed, why)) << why;
  ASSERT_TRUE(Eventually(
      [&] { return RetainedUnder(broker_, "site-2/sensor/velm_lab-2/").size() == 3; }, 20s));
  EXPECT_TRUE(Eventually([&] { return RetainedUnder(broker_, "velm/lab-1/").empty(); }, 20s));
  EXPECT_EQ(RetainedUnder(broker_, "homeassistant/"), std::vector<std::string>{});
  // Only the status: no reading has been logged since the renaming, and the old state is not
  // carried over to the new name.
  EXPECT_EQ(RetainedUnder(broker_, "velm/lab-2/"), std::vector<std::string>{"velm/lab-2/status"});
  publishing.Stop();
}

class PublishingUnderAcl : public Publishing {
 protected:
  // Leaves out the reading topic, so the station can connect and report its status while its
  // readings are refused.
  PublishingUnderAcl()
      : Publishing(Acl("topic write velm/lab-1/status\ntopic write velm/lab-1/state\n"
                       "topic read velm/lab-1/resend\n")) {}
};

TEST_F(PublishingUnderAcl, ReadingsTheBrokerRefusesWaitAndArriveOnceItTakesThem) {
  TSubscriber sub(broker_, kReadings);
  Start(Settings());
  Append(3, 8);
  // A refused reading must count as waiting, not as sent, or it would be lost when the broker
  // changes its mind.
  ASSERT_TRUE(StatusReads("not authorised to publish velm/lab-1/reading; 5 readings waiting"))
      << publisher_->Status().Text;
  EXPECT_TRUE(sub.Payloads(kReadings).empty());
  // The rights change while the publisher runs; it has to try the refused readings again without a
  // restart.
  ASSERT_TRUE(broker_.ChangeAcl(
      Acl("topic write velm/lab-1/#\ntopic read velm/lab-1/resend\ntopic write homeassistant/#\n")
          .Acl));
  ASSERT_TRUE(Arrived(sub, 5));
  // Compared by first arrival, as a reading that is tried again may come twice.
  EXPECT_EQ(FirstOccurrences(Seqs(sub)), Range(0, 5));
  EXPECT_TRUE(StatusReads("every reading sent"));
}

class PublishingWithoutResend : public Publishing {
 protected:
  PublishingWithoutResend() : Publishing(RefusingSubscriptions()) {}

  // Static for the same reason as Acl: its result goes to the base constructor. Publishing rights
  // stay as they are, so the refused subscription is the one difference.
  static TBrokerSecurity RefusingSubscriptions() {
    TBrokerSecurity s;
    s.RefuseSubscriptions = {TBroker::kUser};
    return s;
  }
};

TEST_F(PublishingWithoutResend, ARefusedSubscriptionIsShownAndTheReadingsGoOn) {
  TSubscriber sub(broker_, kReadings);
  Start(Settings());
  // The refusal is added to the status and does not replace it, so the user sees that readings
  // still go out though resend requests cannot come in.
  ASSERT_TRUE(StatusReads("every reading sent; not authorised to subscribe to velm/lab-1/resend"))
      << publisher_->Status().Text;
  Append(3, 6);
  ASSERT_TRUE(Arrived(sub, 3));
  EXPECT_EQ(Seqs(sub), Range(0, 3));
}

class PublishingWithoutStatus : public Publishing {
 protected:
  PublishingWithoutStatus()
      : Publishing(Acl("topic write velm/lab-1/reading\ntopic read velm/lab-1/resend\n")) {}
};

// A site's ACL that forgot the status and discovery topics.
TEST_F(PublishingWithoutStatus, ReadingsGoOnBesideARefusedStatus) {
  TSubscriber sub(broker_, kReadings);
  Start(Settings());
  // The topic is left open, since status and discovery topics are both refused and the text may
  // name either.
  ASSERT_TRUE(StatusReads("every reading sent; not authorised to publish "))
      << publisher_->Status().Text;
  Append(3, 6);
  ASSERT_TRUE(Arrived(sub, 3));
  EXPECT_EQ(Seqs(sub), Range(0, 3));
}

}  // namespace
