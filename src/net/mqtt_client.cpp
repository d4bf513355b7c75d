#include "net/mqtt_client.h"

#include <mosquitto.h>

#include <cerrno>

#include "platform/sockets.h"

namespace {

void InitLibrary() {
  static const int init = mosquitto_lib_init();
  (void)init;
}

// CONNACK return codes of MQTT 3.1.1.
std::string RefusalText(int rc) {
  switch (rc) {
    case 1:
      return "the broker does not speak MQTT 3.1.1";
    case 2:
      return "the broker refused the client id";
    case 3:
      return "the broker is not available";
    case 4:
    case 5:  // what Mosquitto answers to a wrong password
      return "user name or password refused";
    default:
      return "the broker refused the connection (" + std::to_string(rc) + ")";
  }
}

}  // namespace

TMqttClient::TMqttClient(TMqttOptions options, TMqttHandlers handlers)
    : options_(std::move(options)), handlers_(std::move(handlers)) {
  InitLibrary();
  const char* id = options_.ClientId.empty() ? nullptr : options_.ClientId.c_str();
  mosq_ = mosquitto_new(id, options_.CleanSession, this);
  if (mosq_ == nullptr) return;
  mosquitto_threaded_set(mosq_, true);
  mosquitto_connect_callback_set(mosq_, OnConnect);
  mosquitto_publish_callback_set(mosq_, OnPublish);
  mosquitto_message_callback_set(mosq_, OnMessage);
  mosquitto_disconnect_callback_set(mosq_, OnDisconnect);
  mosquitto_int_option(mosq_, MOSQ_OPT_SEND_MAXIMUM, options_.MaxInflight);
}

TMqttClient::~TMqttClient() {
  if (mosq_ != nullptr) mosquitto_destroy(mosq_);
}

bool TMqttClient::Connect() {
  if (mosq_ == nullptr) {
    FailWith("out of memory");
    return false;
  }
  const TBrokerLogin& login = options_.Login;
  connectStart_ = std::chrono::steady_clock::now();
  if (!login.Username.empty() &&
      mosquitto_username_pw_set(mosq_, login.Username.c_str(),
                                login.Password.empty() ? nullptr : login.Password.c_str()) !=
          MOSQ_ERR_SUCCESS) {
    FailWith("the user name or password cannot be sent");
    return false;
  }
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
    mosquitto_int_option(mosq_, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
    mosquitto_void_option(mosq_, MOSQ_OPT_SSL_CTX, tls_.Ctx.get());
  }
  ClearLastSocketError();
  const int rc = mosquitto_connect_async(mosq_, login.Address.Host.c_str(), login.Address.Port,
                                         options_.KeepAliveSeconds);
  NoteSocketError();
  if (rc != MOSQ_ERR_SUCCESS) Fail(rc);
  return failure_.empty();
}

void TMqttClient::Fail(int rc) {
  if (rc == MOSQ_ERR_EAI || rc == MOSQ_ERR_LOOKUP) {
    FailWith("host not found");
  } else if (rc == MOSQ_ERR_ERRNO) {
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
  connected_ = false;
  if (!failure_.empty()) return;
  const bool refused = tls_.Verdict && !tls_.Verdict->Failure.empty();
  failure_ = refused ? "certificate not trusted: " + tls_.Verdict->Failure : why;
}

void TMqttClient::OnConnect(mosquitto*, void* self, int rc) {
  auto* c = static_cast<TMqttClient*>(self);
  if (rc != 0) {
    c->FailWith(RefusalText(rc));
    return;
  }
  c->connected_ = true;
  if (c->handlers_.Connected) c->handlers_.Connected();
}

void TMqttClient::OnPublish(mosquitto*, void* self, int mid) {
  auto* c = static_cast<TMqttClient*>(self);
  if (c->handlers_.Acknowledged) c->handlers_.Acknowledged(mid);
}

void TMqttClient::OnMessage(mosquitto*, void* self, const mosquitto_message* m) {
  auto* c = static_cast<TMqttClient*>(self);
  if (!c->handlers_.Message) return;
  const std::string_view payload(static_cast<const char*>(m->payload),
                                 m->payloadlen > 0 ? static_cast<size_t>(m->payloadlen) : 0);
  c->handlers_.Message(m->topic, payload);
}

void TMqttClient::OnDisconnect(mosquitto*, void* self, int rc) {
  auto* c = static_cast<TMqttClient*>(self);
  c->connected_ = false;
  c->Fail(rc == MOSQ_ERR_SUCCESS ? MOSQ_ERR_CONN_LOST : rc);
}

int TMqttClient::Socket() const {
  return mosq_ == nullptr ? -1 : mosquitto_socket(mosq_);
}

bool TMqttClient::WantsWrite() const {
  return mosq_ != nullptr && mosquitto_want_write(mosq_);
}

void TMqttClient::Read() {
  errno = 0;
  ClearLastSocketError();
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
  if (rc == MOSQ_ERR_SUCCESS && Socket() >= 0) rc = mosquitto_loop_misc(mosq_);
  if (rc != MOSQ_ERR_SUCCESS) Fail(rc);
}

void TMqttClient::Step(int timeoutMs, const std::function<void()>& beforeWrite) {
  if (!failure_.empty() || Socket() < 0) return;
  const TSocketReady ready = WaitSocket(Socket(), WantsWrite(), timeoutMs);
  // Before CONNACK a closed socket may leave the TLS handshake asking again
  // and again; the socket's own error tells what happened.
  if (ready.Hangup && !connected_) {
    FailWith(ready.Error != 0        ? SocketErrorText(ready.Error)
             : !socketError_.empty() ? socketError_
                                     : "the broker closed the connection");
    return;
  }
  // A read also moves a TLS handshake on, which waits for either.
  if (ready.Read || ready.Write || ready.Hangup) Read();
  if (!failure_.empty()) return;
  if (beforeWrite) beforeWrite();
  if (failure_.empty() && Socket() >= 0) Write();
}

int TMqttClient::Publish(const std::string& topic, std::string_view payload, int qos, bool retain) {
  int mid = 0;
  const int rc = mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                   payload.data(), qos, retain);
  return rc == MOSQ_ERR_SUCCESS ? mid : -1;
}

bool TMqttClient::Subscribe(const std::string& topic, int qos) {
  return mosquitto_subscribe(mosq_, nullptr, topic.c_str(), qos) == MOSQ_ERR_SUCCESS;
}

void TMqttClient::Disconnect() {
  mosquitto_disconnect(mosq_);
  Write();
  connected_ = false;
}

// Only the owner's destroying the client closes the socket, and that sends
// nothing queued.
void TMqttClient::Abandon(const std::string& why) {
  FailWith(why);
}

std::chrono::steady_clock::duration TMqttClient::SinceConnect() const {
  return std::chrono::steady_clock::now() - connectStart_;
}
