// The README's examples run as a new user runs them: each block taken from
// README.md as it stands, only its host, ports and paths moved into a folder
// of the test's own. The broker is Debian's Mosquitto, started by root and
// dropping to the user mosquitto as Debian's service does.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "broker.h"
#include "net/payload.h"
#include "process.h"
#include "readme_blocks.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr char kPassword[] = "readme secret";

// Output and errors of a shell command; rc its exit status.
std::string Output(const std::string& command, int& rc) {
  TempDir dir;
  rc = RunCommand("{ " + command + "\n} >" + dir.Path() + "out 2>&1 </dev/null");
  return ReadBytes(dir.Path() + "out");
}

// Debian's broker with the README's settings, its files where Debian keeps
// them but below a folder of the test's own.
class ReadmeBroker : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0 || getpwnam("mosquitto") == nullptr)
      GTEST_SKIP() << "Debian's Mosquitto is started by root and drops to the user mosquitto";
    std::string tmpl = (fs::temp_directory_path() / "velm-readme-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    // As on a system: the user mosquitto may pass through to its files.
    fs::permissions(root_, fs::perms(0755));
    port_ = FreePort();
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

  // The README's text with its paths, host and port moved here.
  std::string Moved(std::string text) const {
    for (const char* dir :
         {"/etc/mosquitto", "/var/lib/mosquitto", "/var/log/mosquitto", "/run/mosquitto"})
      text = Replaced(text, dir, root_ + dir);
    text = Replaced(text, "listener 8883", "listener " + std::to_string(port_) + " 127.0.0.1");
    text = Replaced(text, "broker.example.org", "localhost");
    text = Replaced(text, "-p 8883", "-p " + std::to_string(port_));
    text = Replaced(text, "--cafile ca.crt", "--cafile " + Etc() + "certs/ca.crt");
    return Replaced(text, "-P ...", "-P " + ShellQuoted(kPassword));
  }
  std::string Etc() const { return root_ + "/etc/mosquitto/"; }

  // What the package and the administrator made: Debian's own settings,
  // the README's beside them, the broker's certificates (root's, as
  // openssl writes them).
  void Install() {
    for (const char* dir : {"/etc/mosquitto/conf.d", "/etc/mosquitto/certs"})
      fs::create_directories(root_ + dir);
    for (const char* dir : {"/var/lib/mosquitto", "/var/log/mosquitto", "/run/mosquitto"}) {
      fs::create_directories(root_ + dir);
      ASSERT_EQ(RunCommand("chown mosquitto " + root_ + dir), 0);
    }
    std::ofstream(Etc() + "mosquitto.conf") << Moved(ReadBytes("/etc/mosquitto/mosquitto.conf"));
    const std::string conf = ReadmeBlock("# /etc/mosquitto/conf.d/velm.conf");
    const std::string acl = ReadmeBlock("# /etc/mosquitto/velm.acl");
    ASSERT_FALSE(conf.empty());
    ASSERT_FALSE(acl.empty());
    std::ofstream(Etc() + "conf.d/velm.conf") << Moved(conf);
    std::ofstream(Etc() + "velm.acl") << acl;
    MakeTestCertificates(Etc() + "certs/");
  }

  // The README's commands as root runs them, each password typed twice;
  // the restart starts the broker.
  void RunCommands() {
    const std::string commands = ReadmeBlock("sudo mosquitto_passwd -c /etc/mosquitto/passwd");
    ASSERT_FALSE(commands.empty());
    for (const std::string& line : Lines(Moved(commands))) {
      const std::string command = Replaced(line, "sudo ", "");
      if (command == "systemctl restart mosquitto") {
        Start();
      } else if (command.rfind("mosquitto_sub ", 0) == 0) {
        watch_ = command;
      } else {
        const std::string typed =
            "printf '%s\\n%s\\n' " + ShellQuoted(kPassword) + " " + ShellQuoted(kPassword) + " | ";
        int rc = 0;
        const std::string out = Output(typed + command, rc);
        ASSERT_EQ(rc, 0) << command << ": " << out;
      }
    }
  }

  void Start() {
    const std::string log = root_ + "/var/log/mosquitto/mosquitto.log";
    pid_ = Spawn({"/usr/sbin/mosquitto", "-c", Etc() + "mosquitto.conf"}, "", "/dev/null",
                 root_ + "/stderr.txt");
    ASSERT_GT(pid_, 0);
    ASSERT_TRUE(Eventually(
        [&] { return Listening(port_) || waitpid(pid_, nullptr, WNOHANG) == pid_; }, seconds(10)));
    ASSERT_TRUE(Listening(port_)) << ReadBytes(log) << ReadBytes(root_ + "/stderr.txt");
    pid_t owner = -1;
    std::ifstream(root_ + "/run/mosquitto/mosquitto.pid") >> owner;
    EXPECT_EQ(owner, pid_);
    EXPECT_EQ(UserOf(pid_), getpwnam("mosquitto")->pw_uid) << "it runs as another user";
  }

  static uid_t UserOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Uid:", 0) == 0) return static_cast<uid_t>(std::stoul(line.substr(4)));
    }
    return static_cast<uid_t>(-1);
  }

  std::string Client(const std::string& program, const std::string& user) const {
    return program + " -V 5 -h localhost -p " + std::to_string(port_) + " --cafile " + Etc() +
           "certs/ca.crt -u " + user + " -P " + ShellQuoted(kPassword);
  }

  // Whether the broker takes a retained message of user's on topic.
  bool Accepted(const std::string& user, const std::string& topic, bool retain = true,
                const std::string& payload = "x") const {
    int rc = 0;
    const std::string out = Output(Client("mosquitto_pub", user) + " -q 1" + (retain ? " -r" : "") +
                                       " -t " + topic + " -m " + ShellQuoted(payload),
                                   rc);
    return rc == 0 && out.find("failed") == std::string::npos;
  }

  // The topics of the retained messages that user may read, all that the
  // broker sends before a message of writer's on fence comes after them.
  std::set<std::string> Readable(const std::string& user, const std::string& writer,
                                 const std::string& fence) const {
    const std::string out = root_ + "/sub-" + user + ".txt";
    const pid_t sub =
        Spawn({"/bin/sh", "-c", Client("mosquitto_sub", user) + " -q 1 -v -t '#' --retained-only"},
              "", out);
    bool ended = Eventually(
        [&] {
          Accepted(writer, fence, false);
          return waitpid(sub, nullptr, WNOHANG) == sub;
        },
        seconds(20));
    if (!ended) {
      kill(sub, SIGKILL);
      waitpid(sub, nullptr, 0);
    }
    std::set<std::string> topics;
    for (const std::string& line : Lines(ReadBytes(out)))
      topics.insert(line.substr(0, line.find(' ')));
    if (!ended) topics.insert("(no end)");
    return topics;
  }

  std::string root_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::string watch_;
};

// Each station writes its own topics only and reads its own resend
// requests; the collector reads every station's readings, status and
// answers and asks again; Telegraf and Home Assistant read what they show.
TEST_F(ReadmeBroker, StartsAsDebianStartsItAndItsAclKeepsEachToItsOwnTopics) {
  ASSERT_NO_FATAL_FAILURE(Install());
  ASSERT_NO_FATAL_FAILURE(RunCommands());
  ASSERT_TRUE(pid_ > 0) << "the commands restart no broker";
  struct Write {
    const char* user;
    const char* topic;
    bool allowed;
  };
  const Write writes[] = {
      {"lab-1", "velm/lab-1/reading", true},
      {"lab-1", "velm/lab-1/state", true},
      {"lab-1", "velm/lab-1/status", true},
      {"lab-1", "velm/lab-1/gone", true},
      {"lab-1", "homeassistant/sensor/velm_lab-1/ion_plus/config", true},
      {"lab-1", "velm/lab-1/resend", false},
      {"lab-1", "velm/lab-2/reading", false},
      {"lab-1", "velm/lab-2/status", false},
      {"lab-1", "velm/lab-2/gone", false},
      {"lab-1", "homeassistant/sensor/velm_lab-2/ion_plus/config", false},
      {"lab-1", "homeassistant/status", false},
      {"central", "velm/lab-1/resend", true},
      {"central", "velm/lab-2/resend", true},
      {"central", "velm/lab-1/reading", false},
      {"central", "velm/lab-1/status", false},
      {"central", "velm/lab-1/gone", false},
      {"telegraf", "velm/lab-1/reading", false},
      {"homeassistant", "homeassistant/status", true},
      {"homeassistant", "velm/lab-1/state", false},
  };
  for (const Write& w : writes)
    EXPECT_EQ(Accepted(w.user, w.topic), w.allowed) << w.user << " writing " << w.topic;
  EXPECT_FALSE(Accepted("lab-1", "velm/lab-1/state", false, std::string(5000, 'x')))
      << "a message over the size limit";
  // The program's own discovery, under the size limit and within the ACL.
  for (const TDiscoveryConfig& c : DiscoveryConfigs("lab-1", "homeassistant"))
    EXPECT_TRUE(Accepted("lab-1", c.Topic, false, c.Payload)) << c.Topic;

  using Topics = std::set<std::string>;
  EXPECT_EQ(Readable("lab-1", "central", "velm/lab-1/resend"), Topics{"velm/lab-1/resend"});
  EXPECT_EQ(Readable("central", "lab-1", "velm/lab-1/reading"),
            (Topics{"velm/lab-1/reading", "velm/lab-1/status", "velm/lab-1/gone"}));
  EXPECT_EQ(Readable("telegraf", "lab-1", "velm/lab-1/reading"), Topics{"velm/lab-1/reading"});
  EXPECT_EQ(Readable("homeassistant", "lab-1", "velm/lab-1/state"),
            (Topics{"homeassistant/sensor/velm_lab-1/ion_plus/config", "homeassistant/status",
                    "velm/lab-1/state", "velm/lab-1/status"}));

  // The README's last command shows the collector's view.
  ASSERT_FALSE(watch_.empty());
  int rc = 0;
  const std::string seen = Output(watch_ + " -C 1 -W 20", rc);
  EXPECT_EQ(rc, 0) << seen;
  EXPECT_EQ(seen, "velm/lab-1/reading x\n");
}

// Telegraf is not in Debian: its settings at least parse, and name the
// fields of a payload as the program writes it.
TEST(ReadmeTelegraf, TheSettingsParseAndNameThePayloadsFields) {
  const std::string toml = ReadmeBlock("[[inputs.mqtt_consumer]]");
  ASSERT_FALSE(toml.empty());
  TempDir dir;
  WriteBytes(dir.Path() + "telegraf.toml", toml);
  TReading r{"lab-1", 1042, TIonRec{46371.5, 1500, 1256}, NewSeries()};
  WriteBytes(dir.Path() + "payload.json", ReadingPayload(r));
  WriteBytes(dir.Path() + "check.py", R"(import json, sys, tomllib
conf = tomllib.load(open(sys.argv[1], "rb"))
payload = json.load(open(sys.argv[2]))
c = conf["inputs"]["mqtt_consumer"][0]
assert c["topics"] == ["velm/+/reading"], c["topics"]
assert c["topic_tag"] == "", "topic_tag"
j = c["json_v2"][0]
assert j["timestamp_path"] in payload, j["timestamp_path"]
tags = [t["path"] for t in j["tag"]]
fields = {f["path"]: f.get("type") for f in j["field"]}
for path in tags + list(fields):
    assert path in payload, path + " is not in " + json.dumps(payload)
assert fields == {"seq": "int", "ion_plus": "float", "ion_minus": "float", "ratio": "float"}, fields
assert tags == ["station"], tags
)");
  int rc = 0;
  const std::string out = Output("python3 " + dir.Path() + "check.py " + dir.Path() +
                                     "telegraf.toml " + dir.Path() + "payload.json",
                                 rc);
  EXPECT_EQ(rc, 0) << out;
}

// The manual pages as man shows them: no quote of roff's left in the text.
TEST(ManualPages, ShowNoStrayQuotes) {
  for (const char* page : {"velm.1", "velm-sim.1", "velm-collect.1"}) {
    int rc = 0;
    const std::string text =
        Output(std::string("groff -man -Tutf8 -P-cbou ") + VELM_MANUAL_DIR + page, rc);
    ASSERT_EQ(rc, 0) << page << ": " << text;
    for (const std::string& line : Lines(text))
      EXPECT_EQ(line.find('"'), std::string::npos) << page << ": " << line;
  }
}

}  // namespace
