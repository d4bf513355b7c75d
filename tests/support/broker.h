// A Mosquitto broker of the test's own, as users run it: a TLS listener with
// a CA and server certificate made for it by openssl, a password file made
// by mosquitto_passwd, no anonymous clients; beside it a plain listener.
// Both on free ports of the loopback.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "net/settings.h"

struct TBrokerOptions {
  bool Persistence = false;
  // Messages queued per absent client; 0 leaves Mosquitto's default (1000).
  int MaxQueued = 0;
  // More lines of the configuration, a bridge say.
  std::string More = {};
};

struct TBrokerSecurity {
  // The ACL file's text; empty: every user may read and write every topic.
  std::string Acl;
  // The names the server certificate is for, as openssl's subjectAltName.
  std::string ServerNames = "DNS:localhost,IP:127.0.0.1";
  // Users whose every subscription is refused. Mosquitto's acl_file never
  // refuses one (it checks what it delivers), its dynamic security plugin
  // does: with it the other user may do anything, these may publish. Not
  // with an Acl, which would decide alone.
  std::vector<std::string> RefuseSubscriptions;
};

class TBroker {
 public:
  static constexpr char kUser[] = "lab1";
  static constexpr char kPassword[] = "secret one";
  static constexpr char kCollectorUser[] = "central";
  static constexpr char kCollectorPassword[] = "secret two";
  // A site's broker bridging to this one.
  static constexpr char kSiteUser[] = "site-a";
  static constexpr char kSitePassword[] = "secret-three";

  explicit TBroker(TBrokerOptions options = {}, TBrokerSecurity security = {});
  ~TBroker();
  TBroker(const TBroker&) = delete;
  TBroker& operator=(const TBroker&) = delete;

  // Starts it and waits until both listeners take connections.
  bool Start();
  // SIGTERM, as a service stop; waits for the end.
  void Stop();
  // A new ACL and SIGHUP, as an administrator reloads it; waits until the
  // broker has read it.
  bool ChangeAcl(const std::string& acl);
  // How often the client's subscription to topic (QoS 1) was put in place,
  // over all the broker's starts (its log goes on across them).
  int Subscriptions(const std::string& clientId, const std::string& topic) const;
  // Waits until that has happened times in all.
  bool Subscribed(const std::string& clientId, const std::string& topic, int times = 1) const;
  bool Running() const { return pid_ > 0; }

  int TlsPort() const { return tlsPort_; }
  int PlainPort() const { return plainPort_; }
  std::string TlsUrl() const { return "mqtts://localhost:" + std::to_string(tlsPort_); }
  std::string PlainUrl() const { return "mqtt://localhost:" + std::to_string(plainPort_); }
  // The CA that signed the broker, and one that did not.
  std::string CaFile() const { return dir_ + "ca.crt"; }
  std::string OtherCaFile() const { return dir_ + "other-ca.crt"; }
  const std::string& Dir() const { return dir_; }
  std::string LogFile() const { return dir_ + "mosquitto.log"; }

 private:
  void MakeFiles();
  std::string AclFile() const { return dir_ + "acl"; }

  TBrokerOptions options_;
  TBrokerSecurity security_;
  std::string dir_;
  int tlsPort_ = 0;
  int plainPort_ = 0;
  pid_t pid_ = -1;
  bool started_ = false;
};

// Publishing as station over TLS with the stations' user and the broker's CA.
TPublishSettings StationSettings(const TBroker& broker, const std::string& station);

// A port of the loopback that nothing listens on now.
int FreePort();
// Whether something takes connections on the loopback's port.
bool Listening(int port);
// In dir: ca.crt with ca.key, a CA; server.crt with server.key, signed by
// it for names (openssl's subjectAltName); other-ca.crt, a CA that signed nothing.
void MakeTestCertificates(const std::string& dir,
                          const std::string& names = "DNS:localhost,IP:127.0.0.1");
// s in single quotes for the shell.
std::string ShellQuoted(const std::string& s);
// Runs a command through the shell; its exit status, -1 when it did not run.
int RunCommand(const std::string& command);

// mosquitto_sub in the background, over TLS as the collector's user, writing
// every message it gets as "topic payload" into a file of its own.
class TSubscriber {
 public:
  // A clientId keeps a session of its own at the broker while away.
  TSubscriber(const TBroker& broker, const std::string& topic, const std::string& clientId = "");
  ~TSubscriber();
  TSubscriber(const TSubscriber&) = delete;
  TSubscriber& operator=(const TSubscriber&) = delete;

  // Topic and payload of every message so far.
  std::vector<std::pair<std::string, std::string>> Messages() const;
  // The payloads on one topic.
  std::vector<std::string> Payloads(const std::string& topic) const;

 private:
  std::string out_;
  pid_t pid_ = -1;
};

// Polls a condition until it holds or the bound passes.
bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds bound);

// Whether a collector's journal says it connected to the broker; "not
// connected to ..." does not count.
bool SaysConnected(const std::string& journal);

// The readings of stations (connected without a client id of their own)
// that the broker's log says it has received, repeats included.
int ReadingsAtTheBroker(const TBroker& broker);

// Publishes one message with mosquitto_pub, over TLS as the collector's user.
bool PublishOnce(const TBroker& broker, const std::string& topic, const std::string& payload,
                 bool retain = false);
