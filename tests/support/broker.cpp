/*
 * Runs a real Mosquitto broker and its command line clients as child processes for the tests. The
 * TBroker constructor makes a temporary folder, picks two ports and writes certificates, passwords
 * and configuration there; Start launches the broker on them and polls until both listeners
 * answer. What the broker has done is read back from its log, which grows across restarts.
 * TSubscriber collects messages in a file in the broker's folder, so it needs a started broker and
 * should end before the broker object does.
 */
#include "broker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "process.h"

namespace {

// Every TSubscriber also subscribes to this topic, so Messages() contains the probes; Payloads()
// of another topic leaves them out.
constexpr char kProbeTopic[] = "velm-test/probe";

// Mosquitto started as root switches to another account unless the configuration names one, and
// that account could not enter the private folder mkdtemp makes. Naming the current user keeps the
// files readable.
std::string UserName() {
  const passwd* pw = getpwuid(geteuid());
  return pw != nullptr ? pw->pw_name : "root";
}

}  // namespace

bool Listening(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// A single quote cannot be escaped inside single quotes, so the string is closed, an escaped quote
// added and the string opened again: a'b becomes 'a'\''b'.
std::string ShellQuoted(const std::string& s) {
  std::string q = "'";
  for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The folder d is used as a plain prefix and must end in a slash.
void MakeTestCertificates(const std::string& d, const std::string& names) {
  // -nodes leaves the keys unencrypted, so the broker can start without being asked for a
  // passphrase.
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  const std::string quiet = " >/dev/null 2>&1";
  for (const char* ca : {"ca", "other-ca"}) {
    RunCommand("openssl req -x509" + ec + " -days 30 -subj /CN=velm-test-" + ca + " -keyout " + d +
               ca + ".key -out " + d + ca + ".crt" + quiet);
  }
  RunCommand("openssl req" + ec + " -subj /CN=localhost -keyout " + d + "server.key -out " + d +
             "server.csr" + quiet);
  // The names go in through an extension file when the CA signs, as openssl x509 -req does not
  // take them from the request by default. The temporary stream is closed at the end of the
  // statement, before openssl reads the file.
  std::ofstream(d + "san.ext") << "subjectAltName=" << names << "\n";
  RunCommand("openssl x509 -req -days 30 -in " + d + "server.csr -CA " + d + "ca.crt -CAkey " + d +
             "ca.key -CAcreateserial -extfile " + d + "san.ext -out " + d + "server.crt" + quiet);
}

namespace {

// The dynamic security plugin's rights: the password file still says who
// a user is.
std::string DynamicSecurity(const std::vector<std::string>& refused) {
  std::string clients;
  for (const char* user : {TBroker::kUser, TBroker::kCollectorUser}) {
    // A refused user gets the role that may only publish. With lab1 refused, lab1 gets "publish"
    // and central gets "all"; as subscribing is denied by default, lab1's subscriptions fail.
    const bool publishes = std::find(refused.begin(), refused.end(), user) != refused.end();
    clients += std::string(clients.empty() ? "" : ",") + R"({"username":")" + user +
               R"(","roles":[{"rolename":")" + (publishes ? "publish" : "all") + R"("}]})";
  }
  const std::string publish = R"({"acltype":"publishClientSend","topic":"#","allow":true})";
  const std::string subscribe = R"({"acltype":"subscribePattern","topic":"#","allow":true})";
  return R"({"clients":[)" + clients + R"(],"roles":[{"rolename":"all","acls":[)" + publish + "," +
         subscribe + R"(]},{"rolename":"publish","acls":[)" + publish +
         R"(]}],"defaultACLAccess":{"publishClientSend":false,"publishClientReceive":true,)" +
         R"("subscribe":false,"unsubscribe":true}})" + "\n";
}

// Looks one level below /usr/lib, where the folder's name depends on the machine's architecture.
// Gives an empty string when the plugin is in none of them.
std::string DynamicSecurityPlugin() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/usr/lib", ec)) {
    const std::filesystem::path p = e.path() / "mosquitto_dynamic_security.so";
    if (std::filesystem::exists(p, ec)) return p.string();
  }
  return "";
}

}  // namespace

// The condition is checked before the time, so it runs at least once even with a bound of 0. It is
// called again every 20 ms or so, and a slow condition can overrun the bound because it is not
// interrupted.
bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

int RunCommand(const std::string& command) {
  const int status = std::system(command.c_str());
  // The shell itself reports 127 when it does not find the command; -1 means that no child could
  // be started.
  return status < 0 ? -1 : WEXITSTATUS(status);
}

// Binding to port 0 lets the kernel choose. The port is released again on return, so another
// process may take it before the caller does, which is why TBroker::Start tries more than once.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  ::close(fd);
  return ntohs(a.sin_port);
}

TBroker::TBroker(TBrokerOptions options, TBrokerSecurity security)
    : options_(options), security_(std::move(security)) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "velm-broker-XXXXXX").string();
  // mkdtemp replaces the X's in place, so dir_ is taken from tmpl only afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl + "/";
  tlsPort_ = FreePort();
  plainPort_ = FreePort();
  // The configuration names both ports, so they must be chosen first.
  MakeFiles();
}

TBroker::~TBroker() {
  // The broker writes into the folder, so it has to be gone before the folder is removed.
  Stop();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

// Also called by Start after a change of ports; the files are then written anew. The configuration
// is complete on disk only when conf closes at the end of the method.
void TBroker::MakeFiles() {
  MakeTestCertificates(dir_, security_.ServerNames);
  const std::string pw = dir_ + "passwd";
  // -c creates the password file anew, so this command comes first and the next two add to it.
  RunCommand("mosquitto_passwd -c -b " + pw + " " + kUser + " " + ShellQuoted(kPassword));
  RunCommand("mosquitto_passwd -b " + pw + " " + kCollectorUser + " " +
             ShellQuoted(kCollectorPassword));
  RunCommand("mosquitto_passwd -b " + pw + " " + kSiteUser + " " + ShellQuoted(kSitePassword));
  std::ofstream conf(dir_ + "mosquitto.conf");
  conf << "user " << UserName() << "\n"
       << "per_listener_settings false\nallow_anonymous false\npassword_file " << pw << "\n"
       << "log_dest file " << LogFile() << "\nlog_type all\n"
       << "listener " << tlsPort_ << " 127.0.0.1\ncafile " << CaFile() << "\ncertfile " << dir_
       << "server.crt\nkeyfile " << dir_ << "server.key\n"
       << "listener " << plainPort_ << " 127.0.0.1\n";
  if (options_.Persistence) conf << "persistence true\npersistence_location " << dir_ << "\n";
  if (options_.MaxQueued > 0) conf << "max_queued_messages " << options_.MaxQueued << "\n";
  if (!security_.RefuseSubscriptions.empty()) {
    std::ofstream(dir_ + "dynsec.json") << DynamicSecurity(security_.RefuseSubscriptions);
    conf << "plugin " << DynamicSecurityPlugin() << "\nplugin_opt_config_file " << dir_
         << "dynsec.json\n";
  }
  if (!security_.Acl.empty()) {
    std::ofstream(AclFile()) << security_.Acl;
    conf << "acl_file " << AclFile() << "\n";
  }
  conf << options_.More;
}

namespace {

// Counts lines, not occurrences within a line. A log that does not exist yet counts as 0.
int CountInFile(const std::string& path, const std::string& part) {
  std::ifstream in(path);
  int n = 0;
  for (std::string line; std::getline(in, line);) n += line.find(part) != std::string::npos;
  return n;
}

}  // namespace

int TBroker::Subscriptions(const std::string& clientId, const std::string& topic) const {
  // Mosquitto logs "CLIENT QOS TOPIC" once the subscription is in place.
  return CountInFile(LogFile(), clientId + " 1 " + topic);
}

// The count includes earlier starts of the broker, so after a restart a test asks for a higher
// number, 2 for the first resubscription.
bool TBroker::Subscribed(const std::string& clientId, const std::string& topic, int times) const {
  return Eventually([&] { return Subscriptions(clientId, topic) >= times; },
                    std::chrono::seconds(30));
}

bool TBroker::ChangeAcl(const std::string& acl) {
  // The configuration has an acl_file line only if the broker was made with an ACL; without it a
  // reload would not read the new file.
  if (pid_ <= 0 || security_.Acl.empty()) return false;
  std::ofstream(AclFile()) << acl;
  // Counted before the signal, so that an earlier reload is not taken for this one and a quick one
  // is not missed.
  const int reloads = CountInFile(LogFile(), "Reloading config");
  ::kill(pid_, SIGHUP);
  return Eventually([&] { return CountInFile(LogFile(), "Reloading config") > reloads; },
                    std::chrono::seconds(10));
}

bool TBroker::Start() {
  if (pid_ > 0) return true;
  // A first start may lose its free ports to a test beside it that took
  // them meanwhile: it tries again on others. Later starts keep their ports,
  // since the test's clients know them.
  for (int tries = started_ ? 1 : 3; tries > 0; --tries) {
    pid_ =
        Spawn({"/usr/sbin/mosquitto", "-c", dir_ + "mosquitto.conf"}, "", "/dev/null", LogFile());
    bool ended = pid_ <= 0;
    const auto up = [&] {
      // waitpid also reaps the broker if it has exited, so it must not be asked again once ended
      // is set. An early exit ends the polling at once instead of after 20 seconds.
      ended = ended || ::waitpid(pid_, nullptr, WNOHANG) == pid_;
      return ended || (Listening(tlsPort_) && Listening(plainPort_));
    };
    // The polling also succeeds when the broker has ended, and another process may be answering on
    // its ports, so ended decides.
    if (Eventually(up, std::chrono::seconds(20)) && !ended) return started_ = true;
    // The process is already reaped; -1 keeps Stop from signalling a process id that may belong to
    // another by now. A broker that merely did not answer in time is still ended by Stop.
    if (ended) pid_ = -1;
    Stop();
    if (started_) break;
    tlsPort_ = FreePort();
    plainPort_ = FreePort();
    MakeFiles();
  }
  return false;
}

// Waiting for the end frees the ports for the next Start and lets the broker finish its files.
// Calling it again does nothing.
void TBroker::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// FreePort serves here only as a source of a number to tell the output files apart.
TSubscriber::TSubscriber(const TBroker& broker, const std::string& topic,
                         const std::string& clientId)
    : out_(broker.Dir() + "sub-" + std::to_string(FreePort()) + ".txt") {
  // Spawn uses no shell, so the password goes in unquoted. -v puts the topic before each payload,
  // which Messages relies on.
  std::vector<std::string> args{"/usr/bin/mosquitto_sub",
                                "-h",
                                "localhost",
                                "-p",
                                std::to_string(broker.TlsPort()),
                                "--cafile",
                                broker.CaFile(),
                                "-u",
                                TBroker::kCollectorUser,
                                "-P",
                                TBroker::kCollectorPassword,
                                "-q",
                                "1",
                                "-v",
                                "-t",
                                topic,
                                "-t",
                                kProbeTopic};
  // -c keeps the session at the broker after a disconnect, and needs the fixed id given with -i to
  // find it again.
  if (!clientId.empty()) args.insert(args.end(), {"-c", "-i", clientId});
  pid_ = Spawn(args, "", out_);
  // Subscribed once a probe comes back.
  Eventually(
      [&] {
        // A probe sent before the subscription is in place is lost, so each poll sends a new one,
        // and several may arrive.
        PublishOnce(broker, kProbeTopic, "probe");
        return !Payloads(kProbeTopic).empty();
      },
      std::chrono::seconds(10));
}

TSubscriber::~TSubscriber() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // mosquitto_sub may deadlock in its SIGTERM handler.
  if (!Eventually([&] { return ::waitpid(pid_, nullptr, WNOHANG) != 0; },
                  std::chrono::seconds(5))) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

// Splits at the first space: "a/b 1 2" gives topic "a/b" and payload "1 2". A payload with a line
// break comes out as several entries.
std::vector<std::pair<std::string, std::string>> TSubscriber::Messages() const {
  std::vector<std::pair<std::string, std::string>> messages;
  std::ifstream in(out_);
  for (std::string line; std::getline(in, line);) {
    const size_t space = line.find(' ');
    if (space == std::string::npos) {
      messages.emplace_back(line, "");
    } else {
      messages.emplace_back(line.substr(0, space), line.substr(space + 1));
    }
  }
  return messages;
}

std::vector<std::string> TSubscriber::Payloads(const std::string& topic) const {
  std::vector<std::string> payloads;
  for (const auto& [t, p] : Messages()) {
    if (t == topic) payloads.push_back(p);
  }
  return payloads;
}

bool SaysConnected(const std::string& journal) {
  std::istringstream in(journal);
  for (std::string line; std::getline(in, line);) {
    // " not connected to " contains " connected to " as well, so it has to be ruled out on the
    // same line.
    if (line.find(" connected to ") != std::string::npos &&
        line.find(" not connected to ") == std::string::npos)
      return true;
  }
  return false;
}

int ReadingsAtTheBroker(const TBroker& broker) {
  std::ifstream in(broker.LogFile());
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    // Mosquitto gives ids beginning with auto- to clients that send none. The quote after /reading
    // closes the topic in the log line, so only topics ending there count.
    n += line.find("Received PUBLISH from auto-") != std::string::npos &&
         line.find("/reading'") != std::string::npos;
  }
  return n;
}

// With -q 1 mosquitto_pub waits for the broker's acknowledgement, so success means more than that
// the message was sent.
bool PublishOnce(const TBroker& broker, const std::string& topic, const std::string& payload,
                 bool retain) {
  return RunCommand("mosquitto_pub -h localhost -p " + std::to_string(broker.TlsPort()) +
                    " --cafile " + broker.CaFile() + " -u " + TBroker::kCollectorUser + " -P " +
                    ShellQuoted(TBroker::kCollectorPassword) + " -q 1" + (retain ? " -r" : "") +
                    " -t " + ShellQuoted(topic) + " -m " + ShellQuoted(payload)) == 0;
}

// The URL says localhost, which the certificate's default names cover, so a client can verify the
// broker against this CA.
TPublishSettings StationSettings(const TBroker& broker, const std::string& station) {
  TPublishSettings s;
  s.Enabled = true;
  s.Broker = broker.TlsUrl();
  s.Station = station;
  s.Username = TBroker::kUser;
  s.Password = TBroker::kPassword;
  s.CaFile = broker.CaFile();
  return s;
}
