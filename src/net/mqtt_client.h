// One connection to an MQTT broker through libmosquitto, driven by its
// owner's thread: Step waits on the socket, reads, lets the owner act, then
// writes. Nothing leaves before the owner's step is done, so what must be on
// disk before the broker hears of it (a received reading) can be.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "net/settings.h"
#include "net/tls.h"

struct mosquitto;
struct mqtt5__property;
typedef struct mqtt5__property mosquitto_property;

struct TMqttOptions {
  TBrokerLogin Login;
  std::string ClientId;  // empty: one made by the library
  bool CleanSession = true;
  std::string WillTopic;  // empty: no will
  std::string WillPayload;
  int KeepAliveSeconds = 20;
  int MaxInflight = 20;
};

struct TMqttHandlers {
  std::function<void()> Connected;
  // The broker took the message: never called for one it refused.
  std::function<void(int mid)> Acknowledged;
  std::function<void(const std::string& topic, std::string_view payload)> Message;
  // The broker refused a message or a subscription; why names the topic.
  // Unset, a refusal ends the connection and Failure says why.
  std::function<void(int mid, const std::string& why)> PublishRefused;
  std::function<void(const std::string& why)> SubscribeRefused;
};

class TMqttClient {
 public:
  TMqttClient(TMqttOptions options, TMqttHandlers handlers);
  ~TMqttClient();
  TMqttClient(const TMqttClient&) = delete;
  TMqttClient& operator=(const TMqttClient&) = delete;

  // Starts connecting; false when it cannot even start (Failure says why).
  bool Connect();
  // Waits up to timeoutMs for the socket, reads what came (the handlers
  // run), runs beforeWrite, then writes what is queued and keeps the
  // connection alive. Once the connection fails, Failure says why.
  void Step(int timeoutMs, const std::function<void()>& beforeWrite = {});
  // The pieces of Step, for an owner that waits on many sockets itself.
  int Socket() const;
  bool WantsWrite() const;
  void Read();
  void Write();

  // The message id, or -1 when it cannot be queued.
  int Publish(const std::string& topic, std::string_view payload, int qos, bool retain);
  bool Subscribe(const std::string& topic, int qos);
  // An orderly end of the connection.
  void Disconnect();
  // Ends the connection without sending anything more, from beforeWrite
  // too: the acknowledgements of the messages read in this step never
  // leave, so the broker delivers those messages again. Failure says why.
  void Abandon(const std::string& why);

  bool Connected() const { return connected_; }
  // Why the connection failed or ended; empty while it works.
  const std::string& Failure() const { return failure_; }
  // How long since Connect, for a connection that never completes.
  std::chrono::steady_clock::duration SinceConnect() const;

 private:
  static void OnConnect(mosquitto*, void* self, int rc);
  static void OnPublish(mosquitto*, void* self, int mid, int reason, const mosquitto_property*);
  static void OnSubscribe(mosquitto*, void* self, int mid, int count, const int* granted,
                          const mosquitto_property*);
  static void OnMessage(mosquitto*, void* self, const struct mosquitto_message* m);
  static void OnDisconnect(mosquitto*, void* self, int rc);
  int StartConnect();
  int ConnectWithSession();
  void StepProbe(int timeoutMs);
  // The topic of an awaited message or subscription the broker answered.
  std::optional<std::string> Answered(int mid);
  void Fail(int rc);
  void FailWith(const std::string& why);
  void NoteSocketError();

  TMqttOptions options_;
  TMqttHandlers handlers_;
  TTlsContext tls_;
  mosquitto* mosq_ = nullptr;
  // While it connects, the broker has not yet been seen to answer.
  mosquitto* probe_ = nullptr;
  bool connected_ = false;
  std::string failure_;
  std::string socketError_;
  std::chrono::steady_clock::time_point connectStart_;
  // The topics of messages and subscriptions awaiting the broker's answer.
  std::unordered_map<int, std::string> awaited_;
};
