/*
 * Answers HTTP requests: a GET of /api/events opens a chunked stream, and other GET and POST
 * requests become a TRequest for TWebApi, whose TResponse is written back. A poller thread
 * compares the stations with its last look and queues the changes; each stream keeps its own place
 * in that bounded queue and sleeps on the shared condition variable. Start checks the settings and
 * binds before it starts the two threads. Stop wakes the streams first, then stops the server and
 * joins both.
 */
#include "web/server.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "web/api.h"
#include "web/stations.h"

namespace {

using namespace std::chrono_literals;

// Every connection holds a thread while open; event streams hold theirs
// for long, so they get at most kMaxStreams of them.
constexpr size_t kThreads = 48;
constexpr int kMaxStreams = 32;
constexpr size_t kMaxBody = 16 * 1024;
// A stream further behind than this misses the oldest events; see Wait.
constexpr size_t kKeptEvents = 4096;
constexpr auto kPoll = 500ms;
constexpr auto kKeepAlive = 15s;
// A station's view is made anew at least this often, its files unchanged.
constexpr int64_t kRecheckMs = 60000;

// default-src 'self' also makes browsers refuse inline scripts and styles, so the page must load
// both from this server as files.
const httplib::Headers kSafetyHeaders = {
    {"Content-Security-Policy",
     "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
    {"Cache-Control", "no-store"}};

// The stations' changes for the event streams: while anyone listens, the
// folder is looked at twice a second and every station whose view changed
// becomes an event.
class TEventHub {
 public:
  explicit TEventHub(std::string folder) : folder_(std::move(folder)) {}

  void Run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      if (listeners_ > 0) {
        // Changes reads files, so the lock is dropped meanwhile and streams can join, leave and
        // wait. It works on folder_, last_ and looked_, which the streams' methods do not touch.
        lock.unlock();
        const auto changed = Changes();
        lock.lock();
        for (const std::string& e : changed) {
          events_.push_back(e);
          if (events_.size() > kKeptEvents) events_.pop_front();
          // Counts dropped events too, so events_ holds the numbers from next_ - events_.size() up
          // to next_ - 1.
          ++next_;
        }
        if (!changed.empty()) wake_.notify_all();
      }
      wake_.wait_for(lock, kPoll, [&] { return stop_; });
    }
  }

  void Stop() {
    const std::lock_guard lock(mutex_);
    stop_ = true;
    wake_.notify_all();
  }

  // A listener's place; false when there are too many.
  bool Join(uint64_t& seen) {
    const std::lock_guard lock(mutex_);
    if (listeners_ >= kMaxStreams || stop_) return false;
    ++listeners_;
    // The stream starts at the next event to come. A Join that gives true needs one Leave, or its
    // place stays taken.
    seen = next_;
    return true;
  }

  void Leave() {
    const std::lock_guard lock(mutex_);
    --listeners_;
  }

  // The events after seen, waiting for some up to the keep-alive; false
  // once the server stops.
  bool Wait(uint64_t& seen, std::vector<std::string>& out) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, kKeepAlive, [&] { return stop_ || next_ > seen; });
    if (stop_) return false;
    // The number of the oldest event kept. With next_ 5000 and 4096 kept it is 904: a stream at
    // 100 goes on from 904, which is events_[0], without the 804 before it.
    const uint64_t first = next_ - events_.size();
    for (uint64_t i = std::max(seen, first); i < next_; ++i) out.push_back(events_[i - first]);
    seen = next_;
    return true;
  }

 private:
  struct TSeen {
    std::string Signature;
    std::string Json;
    // When the view changes with no file changing: a publishing station
    // falls silent, a new day begins.
    int64_t Until = 0;
  };

  std::vector<std::string> Changes() {
    std::vector<std::string> changed;
    const int64_t now = NowUtcMs();
    std::map<std::string, TSeen> seen;
    for (const std::string& name : StationNames(folder_)) {
      const auto it = last_.find(name);
      // Taken before the view: if a file changes between the two, the older signature is stored
      // and the next look makes the view again.
      std::string signature = StationSignature(folder_, name);
      if (it != last_.end() && it->second.Signature == signature && now < it->second.Until) {
        seen[name] = std::move(it->second);
        continue;
      }
      const TStationView view = ViewStation(folder_, name, now);
      TSeen s{std::move(signature), StationJson(view), now + kRecheckMs};
      // Local time less the offset is UTC, and kSilentMs later JudgeState says silent. A reading
      // 45 seconds old thus brings the next view in 15 seconds instead of 60. Last is set whenever
      // the state is publishing.
      if (view.State == "publishing")
        s.Until =
            std::min<int64_t>(s.Until, view.Last->T - view.OffsetMinutes * 60000LL + kSilentMs);
      // A station new since the first look is a change too.
      if (looked_ && (it == last_.end() || it->second.Json != s.Json)) changed.push_back(s.Json);
      seen[name] = std::move(s);
    }
    last_ = std::move(seen);
    looked_ = true;
    return changed;
  }

  std::string folder_;
  // The Run thread's own.
  std::map<std::string, TSeen> last_;
  // False until the first look is done, which fills last_ without reporting every station as new.
  bool looked_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  int listeners_ = 0;
  std::deque<std::string> events_;
  uint64_t next_ = 0;
};

TRequest RequestOf(const httplib::Request& req, bool https) {
  TRequest r;
  r.Method = req.method;
  r.Path = req.path;
  for (const auto& [name, value] : req.params) r.Params.emplace(name, value);
  r.Cookie = req.get_header_value("Cookie");
  r.Https = https;
  return r;
}

void Answer(TResponse response, httplib::Response& res) {
  res.status = response.Status;
  for (const auto& [name, value] : response.Headers) res.set_header(name, value);
  if (!response.Stream) {
    res.set_content(response.Body, response.ContentType);
    return;
  }
  // httplib calls the provider after Answer has returned and response is gone, so the stream moves
  // into the callback. Each call sends one piece; a failed write gives false and ends the
  // transfer.
  auto stream = std::move(response.Stream);
  res.set_chunked_content_provider(response.ContentType, [stream](size_t, httplib::DataSink& sink) {
    std::string piece;
    if (stream(piece)) return sink.write(piece.data(), piece.size());
    sink.done();
    return true;
  });
}

}  // namespace

struct TWebServer::TImpl {
  TWebConfig Web;
  std::string Folder;
  TLog Log;
  std::unique_ptr<httplib::Server> Http;
  std::unique_ptr<TWebApi> Api;
  std::unique_ptr<TEventHub> Hub;
  std::thread Listener;
  std::thread Poller;
  int Port = 0;

  void Events(const httplib::Request& req, httplib::Response& res) {
    uint64_t seen = 0;
    if (!Api->Allowed(RequestOf(req, false))) {
      Answer({401, "application/json", "{\"error\":\"login\"}", {}, {}}, res);
      return;
    }
    if (!Hub->Join(seen)) {
      Answer({503, "application/json", "{\"error\":\"too many event streams\"}", {}, {}}, res);
      return;
    }
    TEventHub* hub = Hub.get();
    // Shared, so that copies of the callback go on from one position.
    auto place = std::make_shared<uint64_t>(seen);
    // The last argument runs when the stream ends, also after a failed write, and gives back the
    // place Join took.
    res.set_chunked_content_provider(
        "text/event-stream",
        [hub, place](size_t, httplib::DataSink& sink) {
          std::vector<std::string> events;
          if (!hub->Wait(*place, events)) {
            sink.done();
            return true;
          }
          // Browsers ignore a line that starts with a colon, but writing it shows whether the
          // client is still there. A blank line ends an event, so e must hold no line break.
          std::string text = events.empty() ? ": still here\n\n" : "";
          for (const std::string& e : events) text += "event: station\ndata: " + e + "\n\n";
          return sink.write(text.data(), text.size());
        },
        [hub](bool) { hub->Leave(); });
  }
};

TWebServer::TWebServer(const TWebConfig& web, std::string folder, TLog log)
    : impl_(std::make_unique<TImpl>()) {
  impl_->Web = web;
  impl_->Folder = std::move(folder);
  impl_->Log = std::move(log);
}

TWebServer::~TWebServer() {
  Stop();
}

bool TWebServer::Start(std::string& why) {
  TImpl& m = *impl_;
  why = WebConfigProblem(m.Web);
  if (!why.empty()) return false;
  const bool https = !m.Web.CertFile.empty();
  if (https) {
    m.Http = std::make_unique<httplib::SSLServer>(m.Web.CertFile.c_str(), m.Web.KeyFile.c_str());
  } else {
    m.Http = std::make_unique<httplib::Server>();
  }
  if (!m.Http->is_valid()) {
    why = "cannot use the certificate " + m.Web.CertFile + " with the key " + m.Web.KeyFile;
    return false;
  }
  m.Api = std::make_unique<TWebApi>(m.Web, m.Folder);
  m.Hub = std::make_unique<TEventHub>(m.Folder);
  httplib::Server& s = *m.Http;
  s.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
  s.set_payload_max_length(kMaxBody);
  s.set_read_timeout(5s);
  s.set_write_timeout(5s);
  s.set_keep_alive_timeout(5);
  s.set_default_headers(kSafetyHeaders);
  // httplib takes the first route that matches, so this one must come before the catch-all.
  s.Get("/api/events",
        [&m](const httplib::Request& req, httplib::Response& res) { m.Events(req, res); });
  const auto handle = [&m, https](const httplib::Request& req, httplib::Response& res) {
    Answer(m.Api->Handle(RequestOf(req, https)), res);
  };
  s.Get(".*", handle);
  s.Post(".*", handle);
  s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    Answer({500, "application/json", "{\"error\":\"internal\"}", {}, {}}, res);
  });
  // Port 0 is bound here, and a failure gives -1, which the first test below catches. A fixed port
  // such as 8080 passes that test and is bound by the second.
  m.Port = m.Web.Port == 0 ? s.bind_to_any_port(m.Web.Host) : m.Web.Port;
  if (m.Port <= 0 || (m.Web.Port != 0 && !s.bind_to_port(m.Web.Host, m.Web.Port))) {
    why = "cannot listen on " + m.Web.Host + ":" + std::to_string(m.Web.Port) +
          " (in use, or not an address of this machine)";
    return false;
  }
  // Started once the address is held, so a Start that fails leaves no new threads to join.
  m.Poller = std::thread([&m] { m.Hub->Run(); });
  m.Listener = std::thread([&m] { m.Http->listen_after_bind(); });
  // A stop before the listener runs would go unnoticed by it.
  const auto bound = std::chrono::steady_clock::now() + 10s;
  while (!s.is_running() && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
  m.Log(std::string("serving the page at ") + (https ? "https://" : "http://") + m.Web.Host + ":" +
        std::to_string(m.Port) + "/" + (m.Api->LoginRequired() ? ", with login" : ""));
  return true;
}

void TWebServer::Stop() {
  TImpl& m = *impl_;
  // The hub goes first: a stream asleep in Wait could hold its worker for up to 15 seconds, and
  // the listener ends after its workers do. The pointers are null when Start gave up early.
  if (m.Hub) m.Hub->Stop();
  if (m.Http) m.Http->stop();
  if (m.Listener.joinable()) m.Listener.join();
  if (m.Poller.joinable()) m.Poller.join();
}

int TWebServer::Port() const {
  return impl_->Port;
}
