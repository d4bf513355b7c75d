/*
 * Collects the readings of all stations from one broker session into a log per station series. Run
 * goes round between Connect, Serve and waiting out the backoff; within Serve the client hands
 * messages to Message, which passes them on by topic to Reading, Gone or Status. Each station's
 * TSeqOrder decides what is written, kept waiting or asked for again, and calls back into Write
 * for the append. A log that cannot be written is noted in writeFailure_, which BeforeWrite turns
 * into an abandoned connection and Lost clears with the client, so that the broker delivers the
 * unwritten readings again.
 */
#include "collect/collector.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include "common/text.h"
#include "net/mqtt_client.h"
#include "net/payload.h"

using namespace std::chrono_literals;

namespace {

constexpr char kReadings[] = "velm/+/reading";
constexpr char kGone[] = "velm/+/gone";
constexpr char kStatus[] = "velm/+/status";
constexpr int kStepMs = 100;
// The nap while a retry is not yet due: short, so that stopping() and the journal's counts are
// still looked at about ten times a second.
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
// A station's month log and waiting readings, each a pair.
constexpr int kFilesPerStation = 4;
// station.txt files written in one round at most: each is synced to disk,
// and many at once would hold up the readings.
constexpr size_t kStatesPerRound = 64;
// Folders of one station name: STATION, STATION~2, ...
constexpr int kMaxSeries = 100;

std::string Upper(const std::string& s) {
  std::string u = s;
  std::transform(u.begin(), u.end(), u.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return u;
}

struct TTopic {
  std::string Station;
  std::string Leaf;
};

// velm/<station>/<leaf>: both, or nothing.
std::optional<TTopic> SplitTopic(const std::string& topic) {
  static constexpr std::string_view kPrefix = "velm/";
  const std::string_view t = topic;
  const size_t slash = t.rfind('/');
  // For velm/ab/reading the last slash is at 7, so the station is "ab" and the leaf "reading". In
  // "velm/x" the only slash is at 4, inside the prefix, and the topic is refused before a length
  // could go below zero.
  if (t.substr(0, kPrefix.size()) != kPrefix || slash < kPrefix.size()) return std::nullopt;
  const std::string_view station = t.substr(kPrefix.size(), slash - kPrefix.size());
  if (!ValidStation(station)) return std::nullopt;
  return TTopic{std::string(station), std::string(t.substr(slash + 1))};
}

std::optional<std::string> ReadSmallFile(const std::string& path) {
  const TFile f = OpenRegular(path, TFileAccess::Read);
  if (!f.IsOpen()) return std::nullopt;
  // One read of at most 4096 bytes: a longer file comes back cut, which the short series and
  // station.txt files do not reach in normal use.
  std::string text(4096, '\0');
  const int64_t n = f.ReadAt(0, text.data(), text.size());
  if (n < 0) return std::nullopt;
  text.resize(static_cast<size_t>(n));
  return text;
}

bool WriteSmallFile(const std::string& path, const std::string& text) {
  return WriteFileInOneStep(path, path + ".tmp", 0644,
                            [&](const TFile& f) { return f.WriteAll(text.data(), text.size()); });
}

// The series a folder holds: nothing for a folder of the older version.
std::optional<std::string> FolderSeries(const std::string& dir) {
  std::optional<std::string> text = ReadSmallFile(dir + "series");
  // Only the first line counts, without its line end; a file with no line end is taken whole, as
  // min() turns npos into the size.
  if (text) text->resize(std::min(text->find('\n'), text->size()));
  return text;
}

// The UTC offset of the "time" of a reading's payload, +hh:mm.
std::string TimeOffset(std::string_view payload) {
  static constexpr std::string_view kKey = "\"time\":\"";
  const size_t at = payload.find(kKey);
  const size_t end = at == std::string_view::npos ? at : payload.find('"', at + kKey.size());
  if (end == std::string_view::npos) return "";
  const std::string_view time = payload.substr(at + kKey.size(), end - at - kKey.size());
  // Z becomes +00:00, so the offset has one form; from 2026-12-17T21:01:02+01:00 the last six
  // characters give +01:00. A missing or too short time gives an empty string.
  if (!time.empty() && time.back() == 'Z') return "+00:00";
  return time.size() >= 6 ? std::string(time.substr(time.size() - 6)) : "";
}

// 2026-12-17T20:01:02Z
std::string UtcNow() {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const auto day = std::chrono::floor<std::chrono::days>(now);
  const std::chrono::year_month_day ymd(day);
  const std::chrono::hh_mm_ss hms(now - day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return text;
}

std::string SeqRun(const TLostRun& run) {
  return "seq " + std::to_string(run.From) + " to " + std::to_string(run.To);
}

}  // namespace

// One series of one station, with its files and its place in the order. The order of the members
// matters: Dir is built from Folder, Log and Waiting from Dir, and Order is given Waiting, so each
// must be declared after what it uses. stations_ holds it by unique_ptr, so the plain pointers in
// series_ and open_ stay good when the map grows.
struct TCollector::TStation {
  TStation(std::string name, std::string folder, std::string series, const std::string& root,
           int64_t next, const TRepairOptions& repair)
      : Name(std::move(name)),
        Folder(std::move(folder)),
        Series(std::move(series)),
        Dir(root + Folder + "/"),
        Log(Dir),
        Waiting(Dir),
        Order(next, Waiting, repair) {}

  std::string Name;
  std::string Folder;
  std::string Series;
  std::string Dir;
  TStationLog Log;
  TWaitingLog Waiting;
  TSeqOrder Order;
  std::string Offset;
  int64_t Missing = 0;
  // station.txt as last written.
  std::string State;
  bool InOpen = false;
  std::list<TStation*>::iterator OpenAt;
};

TCollector::TCollector(TCollectConfig config, TJournal& journal, TCollectLimits limits)
    : config_(std::move(config)),
      journal_(journal),
      limits_(limits),
      where_(HostPort(config_.Login.Address)),
      backoff_(kFirstBackoff) {
  limits_.Repair.GiveUp = config_.GiveUp;
  // The limit asked for covers every station that may be open; what is granted then sets
  // OpenStations. With 1024 files granted, (1024 - 64) / 4 leaves 240 stations. At least one is
  // allowed however low the limit, since KeepOpen needs room for the station being written.
  const int files =
      RaiseOpenFileLimit(static_cast<int>(kFilesPerStation * limits_.OpenStations) + kSpareFiles);
  limits_.OpenStations =
      std::clamp<size_t>(static_cast<size_t>(std::max(files - kSpareFiles, 0) / kFilesPerStation),
                         1, limits_.OpenStations);
  // Names already on disk are known before the first message, so that a station differing from one
  // of them only in case is refused after a restart too.
  for (const std::string& folder : FileNamesIn(config_.Folder)) {
    const std::string name = FolderStation(folder);
    if (ValidStation(name) && DirectoryExists(config_.Folder + folder))
      folderNames_.emplace(Upper(name), name);
  }
}

TCollector::~TCollector() = default;

void TCollector::Run(const std::function<bool()>& stopping) {
  journal_.Line("collecting the readings of " + where_ + " into " + NativePath(config_.Folder));
  while (!stopping()) {
    if (client_) {
      // Serve may drop the client through Lost; the next round then finds none and waits for
      // retryAt_, which starts at the clock's epoch, so the first connection is tried at once.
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
  // The broker must keep the session under ClientId: readings published while the collector is
  // away or reconnecting wait there for it.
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
  // client_ is set before Connect() is called, as the handlers reach the client through that
  // member.
  client_ = std::make_unique<TMqttClient>(std::move(o), std::move(h));
  if (!client_->Connect()) Lost(client_->Failure());
}

void TCollector::Serve() {
  client_->Step(kStepMs, [this] { BeforeWrite(); });
  if (!client_->Failure().empty()) {
    // A failure seen here may come from the network or from BeforeWrite, which abandons the client
    // over a log; both end in Lost and a later retry.
    Lost(client_->Failure());
  } else if (!client_->Connected() && client_->SinceConnect() > kConnectTimeout) {
    Lost("no answer from the broker");
  }
}

// Taken by value on purpose: the callers pass the client's own failure text, and the client is
// destroyed here before why is used.
void TCollector::Lost(std::string why) {
  // Destroyed before anything more is sent: what was not written is not
  // acknowledged, and the broker delivers it again.
  client_.reset();
  // Cleared with the client, so that the next connection tries to write again; writeBlocked_ stays
  // set until an append succeeds.
  writeFailure_.clear();
  // The same reason is told once, however many attempts fail with it; Connected forgets it, so a
  // later loss is told again.
  if (why != lastFailure_) {
    journal_.Line("not connected to " + where_ + ": " + why + "; trying again");
    lastFailure_ = why;
  }
  retryAt_ = TCollectClock::now() + backoff_;
  // From one second the wait doubles to 2, 4 and 8, then stays at 10.
  backoff_ = std::min<TCollectClock::duration>(backoff_ * 2, kMaxBackoff);
}

void TCollector::Connected() {
  // Again at every connection: a broker that lost its sessions has
  // forgotten the subscriptions.
  for (const char* topic : {kReadings, kGone, kStatus}) client_->Subscribe(topic, 1);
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
  const std::optional<TTopic> t = SplitTopic(topic);
  if (t && t->Leaf == "reading") return Reading(t->Station, topic, payload);
  if (t && t->Leaf == "gone") return Gone(t->Station, topic, payload);
  if (t && t->Leaf == "status") return Status(t->Station, topic, payload);
  // Also reached for a topic that SplitTopic does take apart but whose leaf is none of the three.
  Refuse("not a station's topic", topic, "not a station's topic");
}

void TCollector::Reading(const std::string& name, const std::string& topic,
                         std::string_view payload) {
  const TReadingParse parse = ParseReadingPayload(payload);
  // The kind is the error only up to its first colon: details after it would differ from message
  // to message, and each would open a kind of its own in the journal and escape the counting
  // there.
  if (!parse.Reading)
    return Refuse(parse.Error.substr(0, parse.Error.find(':')), topic, parse.Error);
  const TReading& r = *parse.Reading;
  // The topic names the folder, so a payload naming another station must not get into that
  // station's log.
  if (r.Station != name)
    return Refuse("station of topic and payload differ", topic,
                  "the payload names another station");
  if (r.Seq > kMaxSeq) return Refuse("seq out of range", topic, "seq out of range");
  TStation* s = Station(name, r.Series, topic);
  // Either refused and told already, or a folder or log failed and writeFailure_ says so; in both
  // cases there is nothing to order.
  if (s == nullptr) return;
  std::string why;
  const TArrival arrival = s->Order.Arrive(
      r.Seq, r.Rec, TCollectClock::now(),
      [&](int64_t seq, const TIonRec& rec) { return Write(*s, seq, rec); }, why);
  // Repeated and dropped readings leave the offset alone: they may be old ones sent again from
  // before a change of the station's offset.
  if (arrival == TArrival::Written || arrival == TArrival::Waiting) s->Offset = TimeOffset(payload);
  // A waiting reading went into the waiting files without passing through Write, so its station is
  // entered among the open ones here, and the next Sync includes it.
  if (arrival == TArrival::Waiting) KeepOpen(*s);
  // The first failure of a step is kept; Write has already noted its own, and later ones follow
  // from it.
  if (!why.empty() && writeFailure_.empty()) writeFailure_ = s->Folder + ": " + why;
}

void TCollector::Gone(const std::string& name, const std::string& topic, std::string_view payload) {
  const std::optional<TResendRequest> gone = ParseResendRequest(payload);
  if (!gone || gone->To > kMaxSeq)
    return Refuse("not a gone answer", topic, "not a run of seqs a station no longer holds");
  auto it = series_.find(name + "/" + gone->Series);
  // After a restart the station may answer before any reading has loaded its series, so its
  // folders are looked at once more. A series still unknown then has no log here and the answer is
  // let go.
  if (it == series_.end()) {
    LoadFolders(name);
    it = series_.find(name + "/" + gone->Series);
  }
  if (it == series_.end()) return;
  TStation& s = *it->second;
  Report(s, s.Order.Gone(*gone, TCollectClock::now(),
                         [&](int64_t seq, const TIonRec& rec) { return Write(s, seq, rec); }));
}

void TCollector::Status(const std::string& name, const std::string& topic,
                        std::string_view payload) {
  if (payload != "online" && payload != "idle" && payload != "offline")
    return Refuse("not a status", topic, "not online, idle or offline");
  // Statuses are counted apart from stations_: a status alone makes an entry for a name without a
  // folder, so the names need a limit of their own. A name already listed can still change its
  // status when the table is full.
  if (statuses_.size() >= limits_.Stations && statuses_.count(name) == 0)
    return Refuse("too many stations", topic, "too many stations");
  statuses_[name] = {std::string(payload), UtcNow()};
  // Loads what is on disk though no reading came yet, so that Repair asks for old gaps as soon as
  // the station shows itself.
  LoadFolders(name);
  if (payload == "offline") return;
  // Back: whatever it was asked for in vain, it is asked for at once.
  for (auto& [key, s] : series_) {
    if (s->Name == name) s->Order.Wake();
  }
}

// Checked before a station gets a folder or is loaded from one: room for another, a name that can
// be a folder, and no clash in case with a known name. "Hut1" is refused once "HUT1" is known. The
// name is entered only after all three pass, so a refused one does not block others.
bool TCollector::Admitted(const std::string& name, const std::string& topic) {
  if (stations_.size() >= limits_.Stations) {
    Refuse("too many stations", topic, "too many stations");
    return false;
  }
  if (const std::string problem = StationFolderProblem(name); !problem.empty()) {
    Refuse(problem, topic, "the station's name is " + problem);
    return false;
  }
  const std::string upper = Upper(name);
  if (const auto it = folderNames_.find(upper); it != folderNames_.end() && it->second != name) {
    Refuse("names differ only in case", topic,
           "the station's name differs from " + it->second + " only in case");
    return false;
  }
  folderNames_.emplace(upper, name);
  return true;
}

TCollector::TStation* TCollector::Station(const std::string& name, const std::string& series,
                                          const std::string& topic) {
  // The usual path: a loaded series needs no look at the disk. Otherwise admission comes before
  // FolderFor, which creates folders.
  if (const auto it = series_.find(name + "/" + series); it != series_.end()) return it->second;
  if (!Admitted(name, topic)) return nullptr;
  std::string why;
  const std::string folder = FolderFor(name, series, why);
  if (folder.empty()) {
    // Treated like a failed append: the reading is in no log, so the connection is dropped and the
    // broker brings it again.
    writeFailure_ = name + ": " + why;
    return nullptr;
  }
  return Load(name, folder, series);
}

std::string TCollector::FolderFor(const std::string& name, const std::string& series,
                                  std::string& why) {
  // Tries STATION, STATION~2 and on, until a folder holds this series or is free to take it. With
  // series A in the first and B in the second, C gets STATION~3. Both a new folder and one without
  // a series file are claimed by writing the id into them.
  for (int n = 1; n <= kMaxSeries; ++n) {
    const std::string folder = SeriesFolder(name, n);
    const std::string dir = config_.Folder + folder + "/";
    const bool made = !DirectoryExists(dir);
    const std::optional<std::string> own = made ? std::nullopt : FolderSeries(dir);
    if (own && *own != series) continue;
    // A series file that is there but cannot be read stops the search: writing over it would mix
    // two series in one log.
    if (!own && FileExists(dir + "series")) {
      why = "cannot read " + NativePath(dir + "series");
      return "";
    }
    // A folder of the older version takes the first series it meets.
    if (!own && (!EnsureDirectory(dir) || !WriteSmallFile(dir + "series", series + "\n"))) {
      why = "cannot write " + NativePath(dir + "series");
      return "";
    }
    if (made && n > 1)
      journal_.Line(name + ": readings of another series (" + Printable(series) +
                    ") under this name; collected into " + folder);
    return folder;
  }
  why = "more than " + std::to_string(kMaxSeries) + " series under this name";
  return "";
}

TCollector::TStation* TCollector::Load(const std::string& name, const std::string& folder,
                                       const std::string& series) {
  const std::string dir = config_.Folder + folder + "/";
  // Opened first only to learn the last seq, as TStation needs the next one when it is built. A
  // log ending at 41 gives 42; an empty one starts at 0.
  TStationLog log(dir);
  std::optional<int64_t> last;
  std::string why;
  if (!log.Open(last, why)) {
    writeFailure_ = folder + ": " + why;
    return nullptr;
  }
  const int64_t next = last ? *last + 1 : 0;
  auto station =
      std::make_unique<TStation>(name, folder, series, config_.Folder, next, limits_.Repair);
  if (!station->Waiting.Open(next, why)) {
    writeFailure_ = folder + ": " + why;
    return nullptr;
  }
  if (!last) journal_.Line(folder + ": a new station");
  std::map<std::string, std::string> state =
      ParseStationText(ReadSmallFile(dir + "station.txt").value_or(""));
  // The count of missing readings lives only in station.txt and goes on from there; a file that is
  // absent, damaged or negative starts it at zero.
  station->Missing = std::max<int64_t>(0, std::atoll(state["missing"].c_str()));
  station->Offset = state["offset"];
  TStation* s = station.get();
  stations_.emplace(folder, std::move(station));
  series_.emplace(name + "/" + series, s);
  return s;
}

void TCollector::LoadFolders(const std::string& name) {
  for (int n = 1; n <= kMaxSeries; ++n) {
    const std::string folder = SeriesFolder(name, n);
    const std::string dir = config_.Folder + folder + "/";
    // Folders are numbered without holes by FolderFor, so the first one absent ends the search.
    if (!DirectoryExists(dir)) return;
    const std::optional<std::string> series = FolderSeries(dir);
    // Passed over: a folder with no readable series, which only a reading can claim, and one
    // already loaded, whose TSeqOrder must not be made twice.
    if (!series || stations_.count(folder) != 0 || series_.count(name + "/" + *series) != 0)
      continue;
    if (!Admitted(name, StationTopic(name, "status")) || !Load(name, folder, *series)) return;
  }
}

bool TCollector::Write(TStation& s, int64_t seq, const TIonRec& rec) {
  // After a failure nothing more in this step: the connection is dropped.
  if (!writeFailure_.empty()) return false;
  // Before the append, so that the station is in open_ and its files are counted by the time they
  // open; this may close another station's.
  KeepOpen(s);
  std::string why;
  if (!s.Log.Append(seq, rec, why)) {
    writeFailure_ = s.Folder + ": " + why;
    return false;
  }
  // The first append after a blocked spell ends it; only then does Connected bring the backoff
  // down again.
  if (writeBlocked_) journal_.Line("the logs can be written again");
  writeBlocked_ = false;
  unsynced_ = true;
  return true;
}

void TCollector::Report(TStation& s, const TRepairStep& step) {
  if (step.Ask && client_) {
    TResendRequest ask = *step.Ask;
    // TSeqOrder knows seqs but not their series; the station needs both to find the readings.
    ask.Series = s.Series;
    client_->Publish(StationTopic(s.Name, "resend"), ResendPayload(ask), 1, false);
  }
  for (const TLostRun& run : step.Lost) {
    // Both ends belong to the run: 10 to 12 is three readings.
    s.Missing += run.To - run.From + 1;
    journal_.Line(s.Folder + ": " + ReadingsText(run.To - run.From + 1) + " missing, " +
                  SeqRun(run));
  }
  if (!step.Failure.empty() && writeFailure_.empty())
    writeFailure_ = s.Folder + ": " + step.Failure;
}

void TCollector::KeepOpen(TStation& s) {
  unsynced_ = true;
  if (s.InOpen) {
    // splice moves the node without a copy, so OpenAt stays valid.
    open_.splice(open_.begin(), open_, s.OpenAt);
    return;
  }
  open_.push_front(&s);
  s.OpenAt = open_.begin();
  s.InOpen = true;
  if (open_.size() <= limits_.OpenStations) return;
  // The least recently used. It cannot be s, just put in front: the limit is at least one, so the
  // list holds two or more here.
  TStation* oldest = open_.back();
  oldest->Log.Close();
  oldest->Waiting.Close();
  oldest->InOpen = false;
  open_.pop_back();
}

// Runs from within the client's Step. The order matters: Repair can write and fail, so
// writeFailure_ is looked at last, and a failure from this round ends the connection in the same
// round.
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
  for (auto& [folder, s] : stations_) {
    TStation& station = *s;
    Report(station, station.Order.Repair(now, [&](int64_t seq, const TIonRec& rec) {
      return Write(station, seq, rec);
    }));
  }
  WriteStates(kStatesPerRound);
}

void TCollector::Sync() {
  std::vector<const TFile*> files;
  // Only stations in open_ have files to flush; those KeepOpen pushed out were closed there.
  for (const TStation* s : open_) {
    s->Log.AddOpenFiles(files);
    s->Waiting.AddOpenFiles(files);
  }
  FlushFiles(files);
  syncedAt_ = TCollectClock::now();
  unsynced_ = false;
}

void TCollector::WriteStates(size_t most) {
  for (auto& [folder, s] : stations_) {
    if (most == 0) return;
    const auto status = statuses_.find(s->Name);
    const TStatus st = status == statuses_.end() ? TStatus{} : status->second;
    const std::string state = "status=" + st.Text + "\nstatus_time=" + st.Time +
                              "\noffset=" + s->Offset + "\nseries=" + s->Series +
                              "\ngaps=" + std::to_string(s->Order.Awaited()) +
                              "\nmissing=" + std::to_string(s->Missing) +
                              "\nwaiting=" + std::to_string(s->Order.WaitingCount()) + "\n";
    // An unchanged text costs no write and does not count against most. What the limit leaves over
    // still differs from State and is written in a later round.
    if (state == s->State) continue;
    --most;
    // State changes only on success, so a failed write is tried again in the next round.
    if (WriteSmallFile(s->Dir + "station.txt", state)) s->State = state;
  }
}

void TCollector::Finish() {
  Sync();
  WriteStates(SIZE_MAX);
  // An orderly goodbye only when all is written: after a failure the client is just destroyed.
  if (client_ && client_->Connected() && writeFailure_.empty()) client_->Disconnect();
  client_.reset();
  for (TStation* s : open_) {
    s->Log.Close();
    s->Waiting.Close();
  }
  journal_.Line("stopped");
}
