// velm-load: many stations at once, for measuring a broker and velm-collect.
// Each station has its own MQTT connection over TLS and publishes one
// reading per interval with the program's own payload, seq growing by one;
// it keeps what it sent and answers resend requests as velm does. One poll()
// loop drives every connection: libmosquitto's own loop uses select(),
// which refuses descriptors above FD_SETSIZE.
#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <queue>
#include <string>
#include <vector>

#include "common/ole_date.h"
#include "net/ini.h"
#include "net/mqtt_client.h"
#include "net/payload.h"
#include "net/settings.h"
#include "platform/files.h"
#include "platform/orderly_end.h"

namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const char kUsage[] =
    "usage: velm-load --config FILE --stations N --seconds S [--interval-ms MS]\n"
    "                 [--prefix NAME] [--logs FOLDER] [--linger S]\n"
    "\n"
    "Plays N stations, each with a connection of its own, publishing one reading\n"
    "every MS milliseconds (default 1000) for S seconds on velm/NAME-n/reading\n"
    "(NAME default \"load\", n from 00001), and answering velm/NAME-n/resend.\n"
    "FILE holds a [load] section with broker, username, password, ca_file,\n"
    "cert_file and key_file, as velm-collect's settings do.\n"
    "  --logs FOLDER  at the end, each station's readings as a counter log,\n"
    "                 FOLDER/NAME-n.dat\n"
    "  --linger S     after the last reading, serve resend requests until none\n"
    "                 came for S seconds (default 20)\n"
    "Exits 0 once every reading is acknowledged by the broker.\n";

// ResendSome stops once this many publishes await acknowledgement; Connect allows the client 8
// more, so fresh readings still find room while a long resend is being served.
constexpr size_t kWindow = 100;
constexpr int64_t kMaxResend = 100000;
// Connections started per 100 ms: TLS handshakes are the costly part.
constexpr size_t kConnectBurst = 25;
// Run calls Connect on each pass, at most about 50 ms apart, so without this wait a broker that
// refuses would be dialled again at once.
constexpr auto kRetry = 2s;

// Empty Config and zero Stations or Seconds mark the options that must be given; ParseOptions
// refuses them if they are still so at the end.
struct TOptions {
  std::string Config;
  size_t Stations = 0;
  int Seconds = 0;
  int IntervalMs = 1000;
  std::string Prefix = "load";
  std::string Logs;
  int Linger = 20;
};

// Shared by the stations through a reference. Published also counts readings sent again after a
// reconnect, while Acked counts a reading once, so Published can be the larger.
struct TTotals {
  int64_t Published = 0;
  int64_t Acked = 0;
  int64_t Resent = 0;
  int64_t Failures = 0;
};

// A reading's seq is its index in sent_, which only grows. unacked_ and resends_ outlive a
// connection and carry the unfinished work to the next one; client_ and inflight_ belong to a
// single connection and go with it in Lost. The handlers capture this, so a station must stay at
// one address.
class TStation {
 public:
  // login and totals are kept as references and must outlive the station.
  TStation(std::string name, size_t index, const TBrokerLogin& login, TTotals& totals)
      : name_(std::move(name)),
        series_(NewSeries()),
        index_(index),
        login_(login),
        totals_(totals) {}

  const std::string& Name() const { return name_; }
  // Null before the first Connect and between Lost and the retry. A reconnect makes a new client,
  // so the pointer must not be kept from one pass to the next.
  TMqttClient* Client() { return client_.get(); }
  const std::vector<TIonRec>& Sent() const { return sent_; }
  // Queued resend ranges count as open work, so the run does not end with an answer still waiting
  // to be sent.
  bool AllAcked() const { return unacked_.empty() && resends_.empty(); }
  // The clock's epoch until a request comes; Run takes the later of this and its own start time.
  TClock::time_point LastRequest() const { return lastRequest_; }

  // Cheap to call on each pass: it returns while a client exists or the retry time has not come.
  // retryAt_ starts at the epoch, so the first call goes through.
  void Connect(TClock::time_point now) {
    if (client_ || now < retryAt_) return;
    TMqttOptions o;
    o.Login = login_;
    o.MaxInflight = static_cast<int>(kWindow) + 8;
    TMqttHandlers h;
    // Runs on each new connection: the subscription is made anew, then what the last connection
    // left unacknowledged goes out oldest first. A reading whose acknowledgement was lost is thus
    // published twice under the same seq. Send does not touch unacked_, which keeps this loop
    // valid.
    h.Connected = [this] {
      client_->Subscribe(StationTopic(name_, "resend"), 1);
      for (const int64_t seq : unacked_) Send(seq, false);
    };
    h.Acknowledged = [this](int mid) { Acknowledged(mid); };
    h.Message = [this](const std::string&, std::string_view payload) { Request(payload); };
    client_ = std::make_unique<TMqttClient>(std::move(o), std::move(h));
    if (!client_->Connect()) Lost(now);
  }

  // A new reading of this moment, when connected; its seq counts either way.
  void Measure() {
    // Taken before the push, so it is the index the new record gets.
    const int64_t seq = static_cast<int64_t>(sent_.size());
    // The values follow from station index and seq alone, so they repeat from run to run: index 1,
    // seq 2 gives (7919 + 62) % 100000 = 7981 and (104729 + 34) % 100000 = 4763.
    sent_.push_back(TIonRec{NowOle(), static_cast<int32_t>((index_ * 7919 + seq * 31) % 100000),
                            static_cast<int32_t>((index_ * 104729 + seq * 17) % 100000)});
    // Queued even without a connection; the Connected handler then sends it.
    unacked_.insert(unacked_.end(), seq);
    if (client_ && client_->Connected()) Send(seq, false);
  }

  // Reads when readable, writes what is queued; keepAlive: also when
  // nothing is, so that the connection's pings go out.
  void Serve(bool readable, bool keepAlive, TClock::time_point now) {
    if (!client_ || !(readable || keepAlive || client_->WantsWrite() || !resends_.empty())) return;
    // The order matters: reading may bring acknowledgements that make room in the window and
    // requests that fill resends_, ResendSome turns both into publishes, and Write sends them in
    // the same pass.
    if (readable) client_->Read();
    ResendSome();
    if (client_->Failure().empty()) client_->Write();
    // A client still not connected after 30 s is given up like a failed one. The once-a-second
    // keepAlive pass gets here even when the socket stays silent.
    if (!client_->Failure().empty() || (!client_->Connected() && client_->SinceConnect() > 30s))
      Lost(now);
  }

  // sent_ is left alone, since Report still writes the logs from it.
  void End() {
    if (client_ && client_->Connected()) client_->Disconnect();
    client_.reset();
  }

 private:
  // seq must be an index into sent_. again only picks the counter; the payload is the same for a
  // first send and a resend, which is how a receiver can match them.
  void Send(int64_t seq, bool again) {
    const int mid = client_->Publish(
        StationTopic(name_, "reading"),
        ReadingPayload({name_, seq, sent_[static_cast<size_t>(seq)], series_}), 1, false);
    if (mid < 0) return;
    inflight_[mid] = seq;
    ++(again ? totals_.Resent : totals_.Published);
  }

  // A reading may be in flight under several ids. If seq 7 went out as id 12 and again as id 15,
  // the first acknowledgement takes 7 from unacked_ and counts it; the second only frees its place
  // in the window.
  void Acknowledged(int mid) {
    const auto it = inflight_.find(mid);
    if (it == inflight_.end()) return;
    // unacked_ is oldest first, so acknowledgements that come in order are found at the front.
    const auto un = std::find(unacked_.begin(), unacked_.end(), it->second);
    if (un != unacked_.end()) {
      unacked_.erase(un);
      ++totals_.Acked;
    }
    inflight_.erase(it);
  }

  // A payload that does not parse, or that names another series, is ignored; one without a series
  // is taken as meant for this one.
  void Request(std::string_view payload) {
    const std::optional<TResendRequest> r = ParseResendRequest(payload);
    if (!r || (!r->Series.empty() && r->Series != series_)) return;
    // Set before the range is checked, so a request that yields nothing to send still prolongs the
    // linger.
    lastRequest_ = TClock::now();
    // Its series starts at seq 0 and it holds every reading, so nothing it
    // was asked for is ever gone.
    const std::optional<TResendRequest> part =
        ResendAnswerable(*r, static_cast<int64_t>(sent_.size()), kMaxResend);
    if (part) resends_.push_back(*part);
  }

  // Long ranges are spread over many passes, with From as the cursor and To included. For 0 to 249
  // with nothing in flight, seqs 0 to 99 go out, From stands at 100, and the rest follow as
  // acknowledgements free the window.
  void ResendSome() {
    while (!resends_.empty() && client_->Connected() && inflight_.size() < kWindow) {
      TResendRequest& r = resends_.front();
      Send(r.From++, true);
      if (r.From > r.To) resends_.pop_front();
    }
  }

  // Called after the client's methods have returned, not from a handler, because it destroys the
  // client. The message ids die with the connection, so inflight_ is cleared; unacked_ stays and
  // is sent after the reconnect.
  void Lost(TClock::time_point now) {
    ++totals_.Failures;
    client_.reset();
    inflight_.clear();
    retryAt_ = now + kRetry;
  }

  std::string name_;
  std::string series_;
  size_t index_;
  const TBrokerLogin& login_;
  TTotals& totals_;
  std::unique_ptr<TMqttClient> client_;
  std::vector<TIonRec> sent_;
  // Sent and not yet acknowledged, oldest first; sent again after a reconnect.
  std::deque<int64_t> unacked_;
  // Message id to seq, for first sends and resends alike; its size is what the window limits.
  std::map<int, int64_t> inflight_;
  std::deque<TResendRequest> resends_;
  TClock::time_point retryAt_;
  TClock::time_point lastRequest_;
};

// Options come in pairs, so a last argument without a value is refused, whatever it is.
bool ParseOptions(int argc, char** argv, TOptions& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return false;
    const char* v = argv[++i];
    if (a == "--config") {
      o.Config = v;
    } else if (a == "--stations") {
      // Text that is no number gives 0, which the final check refuses; the same holds for
      // --seconds and --interval-ms.
      o.Stations = std::strtoul(v, nullptr, 10);
    } else if (a == "--seconds") {
      o.Seconds = std::atoi(v);
    } else if (a == "--interval-ms") {
      o.IntervalMs = std::atoi(v);
    } else if (a == "--prefix") {
      o.Prefix = v;
    } else if (a == "--logs") {
      o.Logs = v;
    } else if (a == "--linger") {
      o.Linger = std::atoi(v);
    } else {
      return false;
    }
  }
  // The prefix is tested inside a full station name, since that is the form used in topics.
  return !o.Config.empty() && o.Stations > 0 && o.Seconds > 0 && o.IntervalMs > 0 &&
         ValidStation(o.Prefix + "-00001");
}

// section stays null unless the file was read without error and has a [load] section. login may be
// used only when this returns true.
bool ReadLoadLogin(const std::string& path, TBrokerLogin& login) {
  const std::optional<TIniFile> ini = ReadIniFile(path);
  const TIniSection* section = ini && ini->Error.empty() ? ini->Section("load") : nullptr;
  std::string why = "no [load] section";
  if (section != nullptr && ReadLogin(*section, login, why)) return true;
  std::fprintf(stderr, "velm-load: %s: %s\n", path.c_str(), why.c_str());
  return false;
}

// Index 0 gives "load-00001". Five digits are a minimum, so index 99999 gives "load-100000"; the
// buffer holds the longest 64-bit number.
std::string LoadStationName(const std::string& prefix, size_t i) {
  char n[24];
  std::snprintf(n, sizeof n, "%05zu", i + 1);
  return prefix + "-" + n;
}

// Set by the stop handler and tested on each pass of Run, which waits at most 50 ms. It also makes
// Report return 1.
std::atomic<bool> gStop{false};

// One poll over every connection; each station's reading falls due at its
// own offset within the interval, so the load is even.
class TLoad {
 public:
  TLoad(const TOptions& o, const TBrokerLogin& login) : o_(o) {
    for (size_t i = 0; i < o.Stations; ++i)
      stations_.push_back(
          std::make_unique<TStation>(LoadStationName(o.Prefix, i), i, login, totals_));
  }

  // Each pass starts connections, takes the readings that are due, then polls and serves the
  // sockets. Returns the exit status.
  int Run() {
    const TClock::time_point start = TClock::now();
    const auto interval = std::chrono::milliseconds(o_.IntervalMs);
    // Rounded down: 1 s at 300 ms makes 3 readings.
    const int64_t readings = int64_t{o_.Seconds} * 1000 / o_.IntervalMs;
    using TDue = std::pair<TClock::time_point, size_t>;
    // The earliest time is on top. A station has one entry while it has readings left, so an empty
    // queue means that measuring is over.
    std::priority_queue<TDue, std::vector<TDue>, std::greater<>> due;
    // The first readings once every station has had time to connect.
    const auto warmup = 100ms * (o_.Stations / kConnectBurst + 1) + 2s;
    // 100 stations warm up for 100 ms * 5 + 2 s = 2.5 s; at an interval of 1000 ms their readings
    // then fall 10 ms apart.
    for (size_t i = 0; i < stations_.size(); ++i)
      due.push({start + warmup + interval * i / stations_.size(), i});
    TClock::time_point lastRequest = start;
    while (!gStop) {
      const TClock::time_point now = TClock::now();
      // Grows by 25 per 100 ms: 25 stations at once, 50 from 100 ms on, up to the full number.
      // Later passes call Connect for these again, which is how lost connections are retried.
      const size_t connecting = std::min(
          stations_.size(), kConnectBurst * static_cast<size_t>((now - start) / 100ms + 1));
      for (size_t i = 0; i < connecting; ++i) stations_[i]->Connect(now);
      while (!due.empty() && due.top().first <= now) {
        const auto [at, i] = due.top();
        due.pop();
        stations_[i]->Measure();
        // The next time is counted from when this one was due, not from now, so a slow pass does
        // not shift the schedule; missed readings are caught up in this loop.
        if (static_cast<int64_t>(stations_[i]->Sent().size()) < readings)
          due.push({at + interval, i});
      }
      // Capped at 50 ms so that new connections, retries, a stop request and the end of the linger
      // are noticed without socket traffic.
      Poll(due.empty() ? 50ms : std::clamp<TClock::duration>(due.top().first - now, 0ms, 50ms));
      for (const auto& s : stations_) lastRequest = std::max(lastRequest, s->LastRequest());
      // The quiet time runs from the latest request to any station, or from the start if none
      // came.
      if (due.empty() && AllAcked() && now - lastRequest > std::chrono::seconds(o_.Linger)) break;
    }
    for (const auto& s : stations_) s->End();
    return Report(TClock::now() - start, readings);
  }

 private:
  bool AllAcked() const {
    return std::all_of(stations_.begin(), stations_.end(),
                       [](const auto& s) { return s->AllAcked(); });
  }

  // The lists are rebuilt on each call because Serve may drop a client and Connect may open a new
  // socket. fds_ and owners_ run in parallel: entry k of both belongs to one station.
  void Poll(TClock::duration timeout) {
    fds_.clear();
    owners_.clear();
    for (size_t i = 0; i < stations_.size(); ++i) {
      TMqttClient* c = stations_[i]->Client();
      if (c == nullptr || c->Socket() < 0) continue;
      // POLLOUT is asked for only with data waiting; an idle socket is nearly always writable and
      // would end each poll at once.
      fds_.push_back(
          {c->Socket(), static_cast<short>(POLLIN | (c->WantsWrite() ? POLLOUT : 0)), 0});
      owners_.push_back(i);
    }
    // Rounded up, as 0.4 ms cut to 0 would make the loop spin until the reading falls due.
    const int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(timeout).count());
    ::poll(fds_.data(), fds_.size(), ms);
    const TClock::time_point now = TClock::now();
    const bool keepAlive = now - keptAlive_ >= 1s;
    if (keepAlive) keptAlive_ = now;
    readable_.assign(stations_.size(), false);
    // Errors and hang-ups count as readable too, so that Read meets them.
    for (size_t k = 0; k < fds_.size(); ++k) readable_[owners_[k]] = fds_[k].revents != 0;
    // Stations without a socket are served as well, which lets Serve time out a connection that
    // never came up.
    for (size_t i = 0; i < stations_.size(); ++i) stations_[i]->Serve(readable_[i], keepAlive, now);
  }

  int Report(TClock::duration took, int64_t readings) {
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    const double cpu = static_cast<double>(self.ru_utime.tv_sec + self.ru_stime.tv_sec) +
                       static_cast<double>(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e6;
    const double secs = std::chrono::duration<double>(took).count();
    const int64_t expected = readings * static_cast<int64_t>(stations_.size());
    // Linux gives ru_maxrss in kilobytes, hence the division by 1024.
    std::printf(
        "velm-load: %zu stations, %lld readings each: %lld published, %lld acknowledged, "
        "%lld sent again on request, %lld connection failures; %.0f s, CPU %.0f s (%.0f%%), "
        "peak memory %ld MB\n",
        stations_.size(), static_cast<long long>(readings),
        static_cast<long long>(totals_.Published), static_cast<long long>(totals_.Acked),
        static_cast<long long>(totals_.Resent), static_cast<long long>(totals_.Failures), secs, cpu,
        100 * cpu / secs, self.ru_maxrss / 1024);
    // The records are written as they lie in memory, so the layout of TIonRec is the log's format.
    if (!o_.Logs.empty()) {
      for (const auto& s : stations_) {
        const TFile f = CreateRegular(o_.Logs + "/" + s->Name() + ".dat");
        f.WriteAll(s->Sent().data(), s->Sent().size() * sizeof(TIonRec));
      }
    }
    // Zero needs each planned reading acknowledged and no stop request, even one that came after
    // the last acknowledgement.
    return totals_.Acked == expected && !gStop ? 0 : 1;
  }

  TOptions o_;
  TTotals totals_;
  // Held by pointer because the client handlers capture the station's address. Declared after
  // totals_, so the stations are destroyed before the totals they refer to.
  std::vector<std::unique_ptr<TStation>> stations_;
  std::vector<pollfd> fds_;
  std::vector<size_t> owners_;
  std::vector<bool> readable_;
  TClock::time_point keptAlive_;
};

}  // namespace

int main(int argc, char** argv) {
  TOptions o;
  if (!ParseOptions(argc, argv, o)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  TBrokerLogin login;
  if (!ReadLoadLogin(o.Config, login)) return 1;
  // A connection and libmosquitto's own pair of sockets per station.
  const int needed = static_cast<int>(o.Stations) * 3 + 64;
  // 1000 stations need 3064. Checked before any connection is made, so the run does not fail
  // halfway through.
  const int files = RaiseOpenFileLimit(needed);
  if (files < needed) {
    std::fprintf(stderr, "velm-load: only %d open files allowed\n", files);
    return 1;
  }
  RouteStopRequests([] { gStop = true; });
  return TLoad(o, login).Run();
}
