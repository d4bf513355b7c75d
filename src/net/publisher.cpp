#include "net/publisher.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "common/text.h"
#include "net/mqtt_client.h"
#include "net/outbox.h"
#include "net/payload.h"
#include "net/reading_offsets.h"

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Readings in flight at once: enough to keep a local broker busy, little
// enough to bound the memory a backlog of any size costs.
constexpr size_t kWindow = 200;
constexpr size_t kReadChunk = 1024;
constexpr int64_t kMaxResend = 100000;
constexpr size_t kMaxResendQueue = 8;
constexpr auto kStepMs = 100;
constexpr auto kConnectTimeout = 20s;
constexpr auto kMaxBackoff = 10s;
constexpr auto kStopWait = 3s;
constexpr auto kOfflineWait = 2s;
constexpr auto kStatusEvery = 200ms;

}  // namespace

struct TPublisher::TShared {
  std::mutex Lock;
  std::condition_variable Changed;
  bool Stop = false;
  // Given up on by its owner, which may already publish anew.
  bool Abandoned = false;
  bool Finished = false;
  std::optional<TIonRec> Live;
  bool Measuring = true;
  TPublishStatus Status;
};

namespace {

class TWorker {
 public:
  TWorker(std::shared_ptr<TPublisher::TShared> shared, TOutbox outbox, TOutboxOpen opened,
          const TPublishSettings& settings, std::vector<std::string> retired)
      : shared_(std::move(shared)),
        outbox_(std::move(outbox)),
        opened_(opened),
        settings_(settings),
        station_(StationOf(settings)),
        login_(LoginOf(settings)),
        where_(HostPort(login_.Address)),
        retired_(std::move(retired)),
        sentEnd_(outbox_.Acked()) {}

  void Run() {
    if (opened_ != TOutboxOpen::Ready) {
      SetStatus(TPublishStatus::psStopped, "Not publishing: " + outbox_.Problem());
      WaitForStop(TClock::time_point::max());
      return;
    }
    while (!Stopping()) {
      if (client_) {
        Serve();
      } else if (TClock::now() >= retryAt_) {
        Connect();
      } else {
        WaitForStop(std::min(retryAt_, TClock::now() + 250ms));
      }
      if (TClock::now() - shownAt_ >= kStatusEvery) ShowStatus();
    }
    Finish();
  }

 private:
  bool Stopping() {
    const std::lock_guard lock(shared_->Lock);
    return shared_->Stop;
  }

  void WaitForStop(TClock::time_point until) {
    std::unique_lock lock(shared_->Lock);
    shared_->Changed.wait_until(lock, until, [&] { return shared_->Stop; });
  }

  void SetStatus(TPublishStatus::TState state, std::string text) {
    const std::lock_guard lock(shared_->Lock);
    shared_->Status.State = state;
    shared_->Status.Text = std::move(text);
    shared_->Status.Waiting = waiting_;
  }

  void ShowStatus() {
    shownAt_ = TClock::now();
    waiting_ = outbox_.NextSeq() - outbox_.Acked();
    const std::string waiting = ReadingsText(waiting_) + " waiting";
    if (!client_ && !paused_.empty()) {
      SetStatus(TPublishStatus::psDown, "Publishing paused: " + paused_ + "; " + waiting);
    } else if (!client_) {
      SetStatus(TPublishStatus::psDown,
                "Not connected to " + where_ + ": " + lastFailure_ + "; " + waiting);
    } else if (!client_->Connected()) {
      SetStatus(TPublishStatus::psConnecting, "Connecting to " + where_ + "; " + waiting);
    } else {
      // What is on its way to the broker counts as sent.
      const int64_t unsent = outbox_.NextSeq() - next_;
      SetStatus(TPublishStatus::psConnected,
                "Connected to " + where_ +
                    (unsent <= 0 ? "; every reading sent"
                                 : "; sending, " + ReadingsText(unsent) + " waiting") +
                    (refused_.empty() ? "" : "; " + refused_));
    }
  }

  void Connect() {
    TMqttOptions o;
    o.Login = login_;
    o.WillTopic = StationTopic(station_, "status");
    o.WillPayload = "offline";
    o.MaxInflight = static_cast<int>(kWindow) + 16;
    TMqttHandlers h;
    h.Connected = [this] { Connected(); };
    h.Acknowledged = [this](int mid) { Acknowledged(mid); };
    h.Message = [this](const std::string& topic, std::string_view payload) {
      Request(topic, payload);
    };
    h.PublishRefused = [this](int mid, const std::string& why) { Refused(mid, why); };
    h.SubscribeRefused = [this](const std::string& why) { refused_ = why; };
    client_ = std::make_unique<TMqttClient>(std::move(o), std::move(h));
    if (!client_->Connect()) Lost(client_->Failure());
  }

  void Lost(const std::string& why) {
    lastFailure_ = why;
    client_.reset();
    RequeueAnswers();
    inflight_.clear();
    unacked_.clear();
    buffer_.clear();
    retryAt_ = TClock::now() + backoff_;
    backoff_ = std::min<TClock::duration>(backoff_ * 2, kMaxBackoff);
  }

  // Answers to requests that went down with the connection are given again.
  void RequeueAnswers() {
    if (answering_.empty()) return;
    TResendRequest again{INT64_MAX, 0, {}};
    for (const auto& [mid, part] : answering_) {
      again.From = std::min(again.From, part.From);
      again.To = std::max(again.To, part.To);
    }
    answering_.clear();
    resends_.push_front(again);
  }

  // The outbox cannot promise a seq: nothing goes out until it can, and the
  // connection is tried again, which tries the outbox again.
  void Pause() {
    paused_ = outbox_.Problem();
    Lost(paused_);
  }

  void Serve() {
    client_->Step(kStepMs);
    if (client_->Connected()) {
      if (Measuring() != saidMeasuring_) SayStatus();
      PublishLive();
      Fill();
    } else if (!client_->Failure().empty()) {
      Lost(client_->Failure());
    } else if (client_->SinceConnect() > kConnectTimeout) {
      Lost("no answer from the broker");
    }
  }

  // Once the broker has taken the connection: everything not acknowledged
  // is sent again, oldest first.
  void Connected() {
    refused_.clear();
    SayStatus();
    for (const TDiscoveryConfig& c : DiscoveryConfigs(station_, settings_.DiscoveryPrefix))
      Publish(c.Topic, settings_.Discovery ? c.Payload : "", true);
    // What the settings before left retained goes with the first connection.
    for (const std::string& topic : retired_) Publish(topic, "", true);
    retired_.clear();
    client_->Subscribe(StationTopic(station_, "resend"), 1);
    next_ = outbox_.Acked();
    // A reading logged while away is no longer the current one.
    const std::lock_guard lock(shared_->Lock);
    shared_->Live.reset();
  }

  // A refused reading ends the connection: after the backoff everything
  // not acknowledged goes out again. Readings go on beside anything else
  // refused (status, discovery, an answer to a resend request).
  void Refused(int mid, const std::string& why) {
    const auto it = inflight_.find(mid);
    if (it != inflight_.end() && it->second >= 0) return client_->Abandon(why);
    if (it != inflight_.end()) inflight_.erase(it);
    refused_ = why;
  }

  bool Measuring() {
    const std::lock_guard lock(shared_->Lock);
    return shared_->Measuring;
  }

  void SayStatus() {
    saidMeasuring_ = Measuring();
    Publish(StationTopic(station_, "status"), saidMeasuring_ ? "online" : "idle", true);
  }

  int Publish(const std::string& topic, std::string_view payload, bool retain) {
    const int mid = client_->Publish(topic, payload, 1, retain);
    if (mid >= 0) inflight_[mid] = -1;
    return mid;
  }

  void Acknowledged(int mid) {
    const auto it = inflight_.find(mid);
    if (it == inflight_.end()) return;
    // Only a reading taken ends the backoff: a broker may take the
    // connection and refuse the readings.
    if (it->second >= 0) {
      unacked_.erase(it->second);
      backoff_ = 1s;
    }
    inflight_.erase(it);
    answering_.erase(mid);
    outbox_.SetAcked(unacked_.empty() ? next_ : *unacked_.begin());
  }

  void PublishLive() {
    std::optional<TIonRec> live;
    {
      const std::lock_guard lock(shared_->Lock);
      std::swap(live, shared_->Live);
    }
    const std::optional<int64_t> seq = live ? outbox_.SeqOfNewest(*live) : std::nullopt;
    // History before the series began has no seq to give; a seq that cannot
    // be committed is left to SendNext, which pauses.
    if (seq && *seq >= 0 && outbox_.Commit(*seq)) {
      client_->Publish(StationTopic(station_, "state"), PayloadOf(*seq, *live), 0, true);
    }
  }

  std::string PayloadOf(int64_t seq, const TIonRec& rec) {
    return ReadingPayload({station_, seq, rec, outbox_.Series()}, offsets_.Of(seq, rec));
  }

  // Keeps the window full: the log's readings in order, and, one for one
  // beside them, readings asked for again.
  void Fill() {
    while (inflight_.size() < kWindow) {
      const bool sent = SendNext();
      if (!client_) return;
      const bool resent = inflight_.size() < kWindow && ResendNext();
      if (!sent && !resent) return;
    }
  }

  bool SendNext() {
    if (buffer_.empty() && next_ < outbox_.NextSeq()) {
      // Readings that are gone (an archive removed) are passed over.
      TOutboxRead r = outbox_.Read(next_, kReadChunk);
      next_ = r.Seq;
      buffer_.assign(r.Recs.begin(), r.Recs.end());
    }
    if (buffer_.empty()) return false;
    if (!outbox_.Commit(next_)) {
      Pause();
      return false;
    }
    paused_.clear();
    const int mid = client_->Publish(StationTopic(station_, "reading"),
                                     PayloadOf(next_, buffer_.front()), 1, false);
    if (mid < 0) return false;
    inflight_[mid] = next_;
    unacked_.insert(next_);
    buffer_.pop_front();
    sentEnd_ = std::max(sentEnd_, ++next_);
    return true;
  }

  // A request from outside: clamped to readings already sent once, and to a
  // bounded number; a request that is not one, for another series, or one
  // too many, is dropped.
  void Request(const std::string& topic, std::string_view payload) {
    if (topic != StationTopic(station_, "resend")) return;
    const std::optional<TResendRequest> r = ParseResendRequest(payload);
    if (!r || (!r->Series.empty() && r->Series != outbox_.Series())) return;
    const std::optional<TResendRequest> part = ResendAnswerable(*r, sentEnd_, kMaxResend);
    if (part && resends_.size() < kMaxResendQueue) resends_.push_back(*part);
  }

  // One message towards the front request: its next reading, or the answer
  // that the readings before the next one held are gone.
  bool ResendNext() {
    if (resends_.empty()) return false;
    TResendRequest& r = resends_.front();
    const TOutboxRead read = outbox_.Read(r.From, 1);
    if (read.Recs.empty()) {
      // The log could not be read: no answer rather than a false "gone";
      // the consumer asks again.
      resends_.pop_front();
      return false;
    }
    const int64_t held = read.Seq;
    const bool gone = held > r.From;
    const TResendRequest part{r.From, gone ? std::min(held - 1, r.To) : r.From, outbox_.Series()};
    const int mid = gone ? Publish(StationTopic(station_, "gone"), ResendPayload(part), false)
                         : Publish(StationTopic(station_, "reading"),
                                   PayloadOf(r.From, read.Recs.front()), false);
    if (mid < 0) return false;
    answering_[mid] = part;
    r.From = part.To + 1;
    if (r.From > r.To) resends_.pop_front();
    return true;
  }

  void Finish() {
    if (client_ && client_->Connected()) {
      const int mid = Publish(StationTopic(station_, "status"), "offline", true);
      const TClock::time_point until = TClock::now() + kOfflineWait;
      while (client_->Connected() && inflight_.count(mid) != 0 && TClock::now() < until)
        client_->Step(kStepMs);
      client_->Disconnect();
    }
    const std::lock_guard lock(shared_->Lock);
    // A thread given up on writes nothing over its successor's mark.
    if (!shared_->Abandoned) outbox_.Flush();
  }

  std::shared_ptr<TPublisher::TShared> shared_;
  TOutbox outbox_;
  TReadingOffsets offsets_{outbox_};
  TOutboxOpen opened_;
  TPublishSettings settings_;
  std::string station_;
  TBrokerLogin login_;
  std::string where_;
  std::vector<std::string> retired_;
  std::unique_ptr<TMqttClient> client_;
  std::string lastFailure_;
  std::string refused_;
  TClock::time_point retryAt_;
  TClock::duration backoff_ = 1s;
  // The next seq of the log to send, and the records read ahead from it.
  int64_t next_ = 0;
  std::deque<TIonRec> buffer_;
  // mid -> the seq it carries in log order, -1 for anything else.
  std::map<int, int64_t> inflight_;
  std::set<int64_t> unacked_;
  std::deque<TResendRequest> resends_;
  // mid -> the seqs its answer covers, while in flight.
  std::map<int, TResendRequest> answering_;
  // One past the newest seq ever sent in log order: what requests may ask.
  int64_t sentEnd_ = 0;
  // Why the outbox stopped publishing, while it does.
  std::string paused_;
  int64_t waiting_ = 0;
  TClock::time_point shownAt_;
  bool saidMeasuring_ = true;
};

}  // namespace

TPublisher::TPublisher(const std::string& dataDir, const TPublishSettings& settings,
                       std::vector<std::string> retired)
    : shared_(std::make_shared<TShared>()) {
  shared_->Status.Text = "Starting";
  // Opened here, so that a first start begins with the next reading logged.
  TOutbox outbox(dataDir);
  const TOutboxOpen opened = outbox.Open();
  thread_ = std::thread([shared = shared_, outbox = std::move(outbox), opened, settings,
                         retired = std::move(retired)]() mutable {
    TWorker(shared, std::move(outbox), opened, settings, std::move(retired)).Run();
    const std::lock_guard lock(shared->Lock);
    shared->Finished = true;
    shared->Changed.notify_all();
  });
}

TPublisher::~TPublisher() {
  std::unique_lock lock(shared_->Lock);
  shared_->Stop = true;
  shared_->Changed.notify_all();
  // A thread stuck in a name lookup is left to the end of the process.
  const bool finished =
      shared_->Changed.wait_for(lock, kStopWait, [&] { return shared_->Finished; });
  shared_->Abandoned = !finished;
  lock.unlock();
  if (finished) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

void TPublisher::Logged(const TIonRec& rec) {
  const std::lock_guard lock(shared_->Lock);
  shared_->Live = rec;
}

void TPublisher::Measuring(bool measuring) {
  const std::lock_guard lock(shared_->Lock);
  shared_->Measuring = measuring;
}

TPublishStatus TPublisher::Status() const {
  const std::lock_guard lock(shared_->Lock);
  return shared_->Status;
}
