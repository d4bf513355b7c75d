/*
 * Drives one MQTT connection through libmosquitto from the owner's own loop: Connect starts it,
 * then repeated calls of Step wait on the socket, read, let the owner queue messages and write.
 * The library's callbacks run inside those calls and pass results to the owner's handlers.
 * awaited_ links the id of a publish or subscribe to its topic until the broker answers. The first
 * failure is kept in failure_ and makes later Steps return at once; nothing in this code clears
 * it, so a new attempt takes a new client.
 */
#include "net/mqtt_client.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#include "platform/sockets.h"

namespace {

void InitLibrary() {
  // The static runs the initialisation once, however many clients are made; the library requires
  // it before its other calls.
  static const int init = mosquitto_lib_init();
  (void)init;
}

// CONNACK reason codes of MQTT 5; a broker of MQTT 3.1.1 only answers with
// its own (1 to 5).
std::string ConnectRefusalText(int rc) {
  switch (rc) {
    case 1:
    case MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION:
      return "the broker does not speak MQTT 5";
    case 2:
    case MQTT_RC_CLIENTID_NOT_VALID:
      return "the broker refused the client id";
    case 3:
    case MQTT_RC_SERVER_UNAVAILABLE:
    case MQTT_RC_SERVER_BUSY:
      return "the broker is not available";
    case 4:
    case 5:
    case MQTT_RC_BAD_USERNAME_OR_PASSWORD:
    case MQTT_RC_NOT_AUTHORIZED:
      return "user name or password refused";
    default:
      return rc >= 0x80
                 ? std::string("the broker refused the connection: ") + mosquitto_reason_string(rc)
                 : "the broker refused the connection (" + std::to_string(rc) + ")";
  }
}

// what: "publish", "subscribe to".
std::string RefusalText(const std::string& what, const std::string& topic, int reason) {
  if (reason == MQTT_RC_NOT_AUTHORIZED) return "not authorised to " + what + " " + topic;
  return "the broker refused to " + what + " " + topic + ": " + mosquitto_reason_string(reason);
}

// Reason codes from 0x80 on are refusals; those below, successes.
constexpr int kFirstRefusal = 0x80;

// A session kept while away: without it an MQTT 5 broker ends the session
// with the connection, and what comes for it meanwhile is lost.
constexpr uint32_t kSessionExpiry = UINT32_MAX;

}  // namespace

// The callbacks get this as their self pointer, so the client must stay at the same address while
// mosq_ lives. If the library gives no handle, the object is still usable: Connect fails, Socket
// returns -1 and WantsWrite false.
TMqttClient::TMqttClient(TMqttOptions options, TMqttHandlers handlers)
    : options_(std::move(options)), handlers_(std::move(handlers)) {
  InitLibrary();
  // A null id makes the library invent one, which it does only for a clean session.
  const char* id = options_.ClientId.empty() ? nullptr : options_.ClientId.c_str();
  mosq_ = mosquitto_new(id, options_.CleanSession, this);
  if (mosq_ == nullptr) return;
  // No library loop thread is started; the flag tells the library that the application may call it
  // from threads of its own.
  mosquitto_threaded_set(mosq_, true);
  // MQTT 5: only its acknowledgements say whether the broker took a message.
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  mosquitto_connect_callback_set(mosq_, OnConnect);
  mosquitto_publish_v5_callback_set(mosq_, OnPublish);
  mosquitto_subscribe_v5_callback_set(mosq_, OnSubscribe);
  mosquitto_message_callback_set(mosq_, OnMessage);
  mosquitto_disconnect_callback_set(mosq_, OnDisconnect);
  mosquitto_int_option(mosq_, MOSQ_OPT_SEND_MAXIMUM, options_.MaxInflight);
}

TMqttClient::~TMqttClient() {
  // A probe is left over when the client goes before the TCP connection came up. tls_ is a member
  // and so is released only after this body, when both handles are gone.
  if (probe_ != nullptr) mosquitto_destroy(probe_);
  if (mosq_ != nullptr) mosquitto_destroy(mosq_);
}

// True means only that the attempt has begun. Whether the broker accepts shows in later Steps,
// through the Connected handler or a failure.
bool TMqttClient::Connect() {
  if (mosq_ == nullptr) {
    FailWith("out of memory");
    return false;
  }
  const TBrokerLogin& login = options_.Login;
  connectStart_ = std::chrono::steady_clock::now();
  // Without a user name the password is not sent either.
  if (!login.Username.empty() &&
      mosquitto_username_pw_set(mosq_, login.Username.c_str(),
                                login.Password.empty() ? nullptr : login.Password.c_str()) !=
          MOSQ_ERR_SUCCESS) {
    FailWith("the user name or password cannot be sent");
    return false;
  }
  // The will travels in the CONNECT packet, so it has to be set before the connection starts. It
  // is sent with QoS 1 and retained.
  if (!options_.WillTopic.empty()) {
    mosquitto_will_set(mosq_, options_.WillTopic.c_str(),
                       static_cast<int>(options_.WillPayload.size()), options_.WillPayload.data(),
                       1, true);
  }
  if (login.Address.Tls) {
    std::string why;
    tls_ = MakeTlsContext(login, why);
    if (!tls_.Ctx) {
      FailWith(why);
      return false;
    }
    // Keeps the library from laying its own TLS defaults over the context made from the login.
    mosquitto_int_option(mosq_, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
    mosquitto_void_option(mosq_, MOSQ_OPT_SSL_CTX, tls_.Ctx.get());
  }
  // Cleared first, so that an error left by earlier socket work is not noted as this attempt's.
  ClearLastSocketError();
  const int rc = StartConnect();
  NoteSocketError();
  if (rc != MOSQ_ERR_SUCCESS) Fail(rc);
  return failure_.empty();
}

// The library sends CONNECT properties only through a connect that waits
// for the TCP connection, which a silent host makes last minutes. A session
// of its own needs them, so a connection of a throwaway client shows first,
// within the owner's steps, that the broker answers.
int TMqttClient::StartConnect() {
  const TBrokerAddress& a = options_.Login.Address;
  mosquitto* m = mosq_;
  if (!options_.CleanSession) {
    probe_ = mosquitto_new(nullptr, true, nullptr);
    if (probe_ == nullptr) return MOSQ_ERR_NOMEM;
    // The probe gets no login, will or TLS context: StepProbe only watches its socket for the end
    // of the TCP connect.
    m = probe_;
  }
  return mosquitto_connect_async(m, a.Host.c_str(), a.Port, options_.KeepAliveSeconds);
}

int TMqttClient::ConnectWithSession() {
  const TBrokerAddress& a = options_.Login.Address;
  mosquitto_property* props = nullptr;
  // The highest value means that the session never expires.
  int rc = mosquitto_property_add_int32(&props, MQTT_PROP_SESSION_EXPIRY_INTERVAL, kSessionExpiry);
  if (rc == MOSQ_ERR_SUCCESS)
    rc = mosquitto_connect_bind_v5(mosq_, a.Host.c_str(), a.Port, options_.KeepAliveSeconds,
                                   nullptr, props);
  // The list stays the caller's whether or not the connect succeeded, so it is freed on both
  // paths.
  mosquitto_property_free_all(&props);
  return rc;
}

void TMqttClient::StepProbe(int timeoutMs) {
  // Asks for write readiness, which a connecting socket reports once TCP is up. On a timeout
  // nothing changes and the next Step waits again.
  const TSocketReady ready = WaitSocket(mosquitto_socket(probe_), true, timeoutMs);
  if (ready.Hangup || ready.Error != 0) {
    FailWith(ready.Error != 0 ? SocketErrorText(ready.Error) : "the broker closed the connection");
    return;
  }
  if (!ready.Write) return;
  mosquitto_destroy(probe_);
  // With probe_ null, the following Steps take the ordinary path and the destructor does not
  // destroy the handle a second time.
  probe_ = nullptr;
  ClearLastSocketError();
  // This call blocks until TCP is connected, which is why it waits until the same address has just
  // answered the probe.
  const int rc = ConnectWithSession();
  NoteSocketError();
  if (rc != MOSQ_ERR_SUCCESS) Fail(rc);
}

void TMqttClient::Fail(int rc) {
  if (rc == MOSQ_ERR_EAI || rc == MOSQ_ERR_LOOKUP) {
    FailWith("host not found");
  } else if (rc == MOSQ_ERR_ERRNO) {
    // Read and Write set errno to 0 before calling the library, so a 0 here means that the system
    // named no error.
    FailWith(errno == 0 ? "connection lost" : SocketErrorText(errno));
  } else if (rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_TLS_HANDSHAKE) {
    FailWith("the TLS handshake failed (is the broker's port for TLS?)");
  } else if (rc == MOSQ_ERR_KEEPALIVE) {
    FailWith("no answer from the broker");
  } else if (rc == MOSQ_ERR_CONN_LOST) {
    FailWith("connection lost");
  } else {
    FailWith(mosquitto_strerror(rc));
  }
}

// The first reason counts; a refused certificate explains any later one.
void TMqttClient::FailWith(const std::string& why) {
  // Done before the early return, so connected_ drops even when an earlier reason is kept.
  connected_ = false;
  if (!failure_.empty()) return;
  // A handshake broken off over the certificate reaches this point as a general TLS error; the
  // verdict, when there is one, replaces that text.
  const bool refused = tls_.Verdict && !tls_.Verdict->Failure.empty();
  failure_ = refused ? "certificate not trusted: " + tls_.Verdict->Failure : why;
}

void TMqttClient::OnConnect(mosquitto*, void* self, int rc) {
  auto* c = static_cast<TMqttClient*>(self);
  if (rc != 0) {
    // If the library reports the disconnect next, OnDisconnect finds failure_ set and this more
    // exact reason stays.
    c->FailWith(ConnectRefusalText(rc));
    return;
  }
  c->connected_ = true;
  if (c->handlers_.Connected) c->handlers_.Connected();
}

void TMqttClient::OnPublish(mosquitto*, void* self, int mid, int reason,
                            const mosquitto_property*) {
  auto* c = static_cast<TMqttClient*>(self);
  const std::optional<std::string> topic = c->Answered(mid);
  if (!topic) return;  // QoS 0: nothing was awaited
  // Codes below 0x80 count as accepted, such as 0x10, which says that nobody subscribes to the
  // topic.
  if (reason >= kFirstRefusal) {
    const std::string why = RefusalText("publish", *topic, reason);
    if (c->handlers_.PublishRefused) {
      c->handlers_.PublishRefused(mid, why);
    } else {
      // Without a handler a single refused publish fails the whole client; with one, the
      // connection goes on. OnSubscribe follows the same rule.
      c->FailWith(why);
    }
  } else if (c->handlers_.Acknowledged) {
    c->handlers_.Acknowledged(mid);
  }
}

void TMqttClient::OnSubscribe(mosquitto*, void* self, int mid, int count, const int* granted,
                              const mosquitto_property*) {
  auto* c = static_cast<TMqttClient*>(self);
  const std::optional<std::string> topic = c->Answered(mid);
  if (!topic) return;
  for (int i = 0; i < count; ++i) {
    // An entry below 0x80 is the QoS granted. Success is not reported to the owner.
    if (granted[i] < kFirstRefusal) continue;
    const std::string why = RefusalText("subscribe to", *topic, granted[i]);
    if (c->handlers_.SubscribeRefused) {
      c->handlers_.SubscribeRefused(why);
    } else {
      c->FailWith(why);
    }
  }
}

// Taking the entry out makes a second answer with the same id count for nothing. Ids have 16 bits
// and are used again, so a stale entry could name the wrong topic.
std::optional<std::string> TMqttClient::Answered(int mid) {
  const auto it = awaited_.find(mid);
  if (it == awaited_.end()) return std::nullopt;
  std::string topic = std::move(it->second);
  awaited_.erase(it);
  return topic;
}

void TMqttClient::OnMessage(mosquitto*, void* self, const mosquitto_message* m) {
  auto* c = static_cast<TMqttClient*>(self);
  if (!c->handlers_.Message) return;
  // The view points into the library's message, which is freed after the callback; a handler that
  // keeps the payload must copy it. An empty message gives length 0.
  const std::string_view payload(static_cast<const char*>(m->payload),
                                 m->payloadlen > 0 ? static_cast<size_t>(m->payloadlen) : 0);
  c->handlers_.Message(m->topic, payload);
}

void TMqttClient::OnDisconnect(mosquitto*, void* self, int rc) {
  auto* c = static_cast<TMqttClient*>(self);
  c->connected_ = false;
  // A DISCONNECT from the broker brings a reason code of MQTT 5.
  if (rc >= kFirstRefusal) {
    c->FailWith(std::string("the broker ended the connection: ") + mosquitto_reason_string(rc));
  } else {
    // Code 0 follows a disconnect that this client asked for. It is noted as a lost connection
    // too, so Step does nothing more after it.
    c->Fail(rc == MOSQ_ERR_SUCCESS ? MOSQ_ERR_CONN_LOST : rc);
  }
}

int TMqttClient::Socket() const {
  // Also -1 while the probe is connecting, because mosq_ has no socket until ConnectWithSession;
  // Step waits on the probe's socket itself.
  return mosq_ == nullptr ? -1 : mosquitto_socket(mosq_);
}

bool TMqttClient::WantsWrite() const {
  return mosq_ != nullptr && mosquitto_want_write(mosq_);
}

void TMqttClient::Read() {
  errno = 0;
  ClearLastSocketError();
  // Callbacks such as OnConnect and OnMessage run inside this call. A reason they record comes
  // before the one from rc.
  const int rc = mosquitto_loop_read(mosq_, 1);
  NoteSocketError();
  if (rc != MOSQ_ERR_SUCCESS) Fail(rc);
}

// The TLS handshake takes a failed connection for one still under way; the
// socket error it met tells what happened.
void TMqttClient::NoteSocketError() {
  if (std::string e = LastConnectionError(); !e.empty()) socketError_ = std::move(e);
}

void TMqttClient::Write() {
  errno = 0;
  int rc = WantsWrite() ? mosquitto_loop_write(mosq_, 1) : MOSQ_ERR_SUCCESS;
  // The write may have closed the socket, hence the second look. mosquitto_loop_misc sends the
  // keepalive pings and notices missing replies, so Step has to be called well within
  // KeepAliveSeconds even when idle.
  if (rc == MOSQ_ERR_SUCCESS && Socket() >= 0) rc = mosquitto_loop_misc(mosq_);
  if (rc != MOSQ_ERR_SUCCESS) Fail(rc);
}

void TMqttClient::Step(int timeoutMs, const std::function<void()>& beforeWrite) {
  if (failure_.empty() && probe_ != nullptr) return StepProbe(timeoutMs);
  // Returns without waiting, so a loop around Step needs to check for failure or it will spin.
  if (!failure_.empty() || Socket() < 0) return;
  // Write readiness is asked for only when something is queued; an idle connected socket is nearly
  // always writable and would end each wait at once.
  const TSocketReady ready = WaitSocket(Socket(), WantsWrite(), timeoutMs);
  // Before CONNACK a closed socket may leave the TLS handshake asking again
  // and again; the socket's own error tells what happened.
  if (ready.Hangup && !connected_) {
    // The most direct evidence comes first: the socket's present error, then one noted during an
    // earlier call, then the plain fact of the hang-up.
    FailWith(ready.Error != 0        ? SocketErrorText(ready.Error)
             : !socketError_.empty() ? socketError_
                                     : "the broker closed the connection");
    return;
  }
  // A read also moves a TLS handshake on, which waits for either.
  if (ready.Read || ready.Write || ready.Hangup) Read();
  if (!failure_.empty()) return;
  // Runs between reading and writing, so what it publishes goes out in this same Step. It may also
  // end the connection, so the state is tested again afterwards.
  if (beforeWrite) beforeWrite();
  if (failure_.empty() && Socket() >= 0) Write();
}

int TMqttClient::Publish(const std::string& topic, std::string_view payload, int qos, bool retain) {
  int mid = 0;
  const int rc = mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                   payload.data(), qos, retain);
  if (rc != MOSQ_ERR_SUCCESS) return -1;
  // Noting the id after the call is early enough when one thread drives the client, as the answer
  // is read only in a later Step. QoS 0 gets no answer, and an entry for it would make OnPublish
  // report an acknowledgement.
  if (qos > 0) awaited_[mid] = topic;
  return mid;
}

// True means that the request was handed to the library; a refusal by the broker arrives later in
// OnSubscribe.
bool TMqttClient::Subscribe(const std::string& topic, int qos) {
  int mid = 0;
  if (mosquitto_subscribe(mosq_, &mid, topic.c_str(), qos) != MOSQ_ERR_SUCCESS) return false;
  awaited_[mid] = topic;
  return true;
}

void TMqttClient::Disconnect() {
  mosquitto_disconnect(mosq_);
  // Pushes the DISCONNECT packet out now, since the owner may not call Step again. A broker that
  // receives it discards the will.
  Write();
  connected_ = false;
}

// Only the owner's destroying the client closes the socket, and that sends
// nothing queued.
void TMqttClient::Abandon(const std::string& why) {
  // As no DISCONNECT is sent, the broker publishes the will, if one was set, once the socket
  // closes. An earlier failure keeps its own reason.
  FailWith(why);
}

std::chrono::steady_clock::duration TMqttClient::SinceConnect() const {
  // Counts from the latest Connect and means nothing before it. The steady clock keeps the span
  // right when the system time is changed.
  return std::chrono::steady_clock::now() - connectStart_;
}
