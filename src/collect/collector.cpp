#include "collect/collector.h"

#include <algorithm>
#include <cctype>
#include <thread>

#include "common/text.h"
#include "net/mqtt_client.h"
#include "net/payload.h"

using namespace std::chrono_literals;

namespace {

constexpr char kReadings[] = "velm/+/reading";
constexpr int kStepMs = 100;
constexpr auto kIdle = 100ms;
constexpr auto kConnectTimeout = 20s;
constexpr auto kFirstBackoff = 1s;
constexpr auto kMaxBackoff = 10s;
constexpr auto kRepairEvery = 1s;
// The disk sync is the costly part of a write; the broker or the station
// brings back what a power cut takes from the last seconds.
constexpr auto kSyncEvery = 2s;
// Resend requests in flight at once.
constexpr int kMaxInflight = 100;
// Files other than the logs: the connection, the configuration, the journal.
constexpr int kSpareFiles = 64;

std::string Upper(const std::string& s) {
  std::string u = s;
  std::transform(u.begin(), u.end(), u.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return u;
}

// velm/<station>/reading: the station, or nothing.
std::optional<std::string> TopicStation(const std::string& topic) {
  static constexpr std::string_view kPrefix = "velm/";
  static constexpr std::string_view kSuffix = "/reading";
  const std::string_view t = topic;
  if (t.size() <= kPrefix.size() + kSuffix.size() || t.substr(0, kPrefix.size()) != kPrefix ||
      t.substr(t.size() - kSuffix.size()) != kSuffix)
    return std::nullopt;
  const std::string_view station =
      t.substr(kPrefix.size(), t.size() - kPrefix.size() - kSuffix.size());
  if (!ValidStation(station)) return std::nullopt;
  return std::string(station);
}

}  // namespace

struct TCollector::TStation {
  TStation(std::string name, const std::string& folder, std::optional<int64_t> next,
           TWaitBudget& budget, const TRepairOptions& repair)
      : Name(std::move(name)), Log(folder + Name + "/"), Order(next, budget, repair) {}

  std::string Name;
  TStationLog Log;
  TSeqOrder Order;
  bool InOpen = false;
  std::list<TStation*>::iterator OpenAt;
};

TCollector::TCollector(TCollectConfig config, TJournal& journal, TCollectLimits limits)
    : config_(std::move(config)),
      journal_(journal),
      limits_(limits),
      where_(HostPort(config_.Login.Address)),
      budget_(limits.WaitingRecords),
      backoff_(kFirstBackoff) {
  const int files = RaiseOpenFileLimit(static_cast<int>(2 * limits_.OpenStations) + kSpareFiles);
  limits_.OpenStations = std::clamp<size_t>(
      static_cast<size_t>(std::max(files - kSpareFiles, 0) / 2), 1, limits_.OpenStations);
  for (const std::string& name : FileNamesIn(config_.Folder)) {
    if (ValidStation(name) && DirectoryExists(config_.Folder + name))
      folderNames_.emplace(Upper(name), name);
  }
}

TCollector::~TCollector() = default;

void TCollector::Run(const std::function<bool()>& stopping) {
  journal_.Line("collecting the readings of " + where_ + " into " + NativePath(config_.Folder));
  while (!stopping()) {
    if (client_) {
      Serve();
    } else if (TCollectClock::now() >= retryAt_) {
      Connect();
    } else {
      std::this_thread::sleep_for(kIdle);
    }
    journal_.Tick(TCollectClock::now());
  }
  Finish();
}

void TCollector::Connect() {
  TMqttOptions o;
  o.Login = config_.Login;
  o.ClientId = config_.ClientId;
  o.CleanSession = false;
  o.MaxInflight = kMaxInflight;
  TMqttHandlers h;
  h.Connected = [this] { Connected(); };
  h.Message = [this](const std::string& topic, std::string_view payload) {
    Message(topic, payload);
  };
  // Collecting goes on beside a refused resend request.
  const auto refused = [this](const std::string& why) {
    journal_.Refused("refused by the broker", why, TCollectClock::now());
  };
  h.SubscribeRefused = refused;
  h.PublishRefused = [refused](int, const std::string& why) { refused(why); };
  client_ = std::make_unique<TMqttClient>(std::move(o), std::move(h));
  if (!client_->Connect()) Lost(client_->Failure());
}

void TCollector::Serve() {
  client_->Step(kStepMs, [this] { BeforeWrite(); });
  if (!client_->Failure().empty()) {
    Lost(client_->Failure());
  } else if (!client_->Connected() && client_->SinceConnect() > kConnectTimeout) {
    Lost("no answer from the broker");
  }
}

void TCollector::Lost(std::string why) {
  // Destroyed before anything more is sent: what was not written is not
  // acknowledged, and the broker delivers it again.
  client_.reset();
  writeFailure_.clear();
  if (why != lastFailure_) {
    journal_.Line("not connected to " + where_ + ": " + why + "; trying again");
    lastFailure_ = why;
  }
  retryAt_ = TCollectClock::now() + backoff_;
  backoff_ = std::min<TCollectClock::duration>(backoff_ * 2, kMaxBackoff);
}

void TCollector::Connected() {
  // Again at every connection: a broker that lost its sessions has
  // forgotten the subscription.
  client_->Subscribe(kReadings, 1);
  // While the logs cannot be written, every connection ends at the first
  // reading: said once, and tried at the slowest pace.
  if (writeBlocked_) return;
  backoff_ = kFirstBackoff;
  lastFailure_.clear();
  journal_.Line("connected to " + where_);
}

void TCollector::Refuse(const std::string& kind, const std::string& topic, const std::string& why) {
  journal_.Refused(kind, "refused a message on " + Printable(topic) + ": " + Printable(why),
                   TCollectClock::now());
}

void TCollector::Message(const std::string& topic, std::string_view payload) {
  const std::optional<std::string> name = TopicStation(topic);
  if (!name) return Refuse("not a reading topic", topic, "not a reading topic");
  const TReadingParse parse = ParseReadingPayload(payload);
  if (!parse.Reading)
    return Refuse(parse.Error.substr(0, parse.Error.find(':')), topic, parse.Error);
  const TReading& r = *parse.Reading;
  if (r.Station != *name)
    return Refuse("station of topic and payload differ", topic,
                  "the payload names another station");
  if (r.Seq > kMaxSeq) return Refuse("seq out of range", topic, "seq out of range");
  TStation* s = Station(*name, topic);
  if (s == nullptr) return;
  s->Order.Arrive(r.Seq, r.Rec, TCollectClock::now(),
                  [&](int64_t seq, const TIonRec& rec) { return Write(*s, seq, rec); });
}

TCollector::TStation* TCollector::Station(const std::string& name, const std::string& topic) {
  if (const auto it = stations_.find(name); it != stations_.end()) return it->second.get();
  if (stations_.size() >= limits_.Stations) {
    Refuse("too many stations", topic, "too many stations");
    return nullptr;
  }
  if (const std::string problem = StationFolderProblem(name); !problem.empty()) {
    Refuse(problem, topic, "the station's name is " + problem);
    return nullptr;
  }
  const std::string upper = Upper(name);
  if (const auto it = folderNames_.find(upper); it != folderNames_.end() && it->second != name) {
    Refuse("names differ only in case", topic,
           "the station's name differs from " + it->second + " only in case");
    return nullptr;
  }
  TStationLog log(config_.Folder + name + "/");
  std::optional<int64_t> last;
  std::string why;
  if (!log.Open(last, why)) {
    writeFailure_ = name + ": " + why;
    return nullptr;
  }
  if (!last) journal_.Line(name + ": a new station");
  folderNames_.emplace(upper, name);
  auto station = std::make_unique<TStation>(name, config_.Folder,
                                            last ? std::optional(*last + 1) : std::nullopt, budget_,
                                            limits_.Repair);
  return stations_.emplace(name, std::move(station)).first->second.get();
}

bool TCollector::Write(TStation& s, int64_t seq, const TIonRec& rec) {
  // After a failure nothing more in this step: the connection is dropped.
  if (!writeFailure_.empty()) return false;
  KeepOpen(s);
  std::string why;
  if (!s.Log.Append(seq, rec, why)) {
    writeFailure_ = s.Name + ": " + why;
    return false;
  }
  if (writeBlocked_) journal_.Line("the logs can be written again");
  writeBlocked_ = false;
  unsynced_ = true;
  return true;
}

void TCollector::KeepOpen(TStation& s) {
  if (s.InOpen) {
    open_.splice(open_.begin(), open_, s.OpenAt);
    return;
  }
  open_.push_front(&s);
  s.OpenAt = open_.begin();
  s.InOpen = true;
  if (open_.size() <= limits_.OpenStations) return;
  TStation* oldest = open_.back();
  oldest->Log.Close();
  oldest->InOpen = false;
  open_.pop_back();
}

void TCollector::BeforeWrite() {
  const TCollectClock::time_point now = TCollectClock::now();
  if (client_->Connected() && now - repairedAt_ >= kRepairEvery) {
    repairedAt_ = now;
    Repair();
  }
  if (unsynced_ && now - syncedAt_ >= kSyncEvery) Sync();
  if (writeFailure_.empty()) return;
  writeBlocked_ = true;
  client_->Abandon("cannot write the logs: " + writeFailure_);
}

void TCollector::Repair() {
  const TCollectClock::time_point now = TCollectClock::now();
  for (auto& [name, s] : stations_) {
    TStation& station = *s;
    const TRepairStep step = station.Order.Repair(
        now, [&](int64_t seq, const TIonRec& rec) { return Write(station, seq, rec); });
    if (step.Ask)
      client_->Publish(StationTopic(name, "resend"), ResendPayload(*step.Ask), 1, false);
    if (step.Lost) {
      journal_.Line(name + ": " + ReadingsText(step.Lost->To - step.Lost->From + 1) +
                    " missing, seq " + std::to_string(step.Lost->From) + " to " +
                    std::to_string(step.Lost->To));
    }
  }
}

void TCollector::Sync() {
  std::vector<const TFile*> files;
  for (const TStation* s : open_) s->Log.AddOpenFiles(files);
  FlushFiles(files);
  syncedAt_ = TCollectClock::now();
  unsynced_ = false;
}

void TCollector::Finish() {
  Sync();
  if (client_ && client_->Connected() && writeFailure_.empty()) client_->Disconnect();
  client_.reset();
  for (TStation* s : open_) s->Log.Close();
  journal_.Line("stopped");
}
