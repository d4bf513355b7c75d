/*
 * Checks the way from the text of a settings file to the names a station publishes under. The
 * first tests take broker addresses and ini text apart, and each refusal must leave a reason. The
 * NetworkFile tests write or save a file in a temporary directory and read it back through
 * LoadPublishConfig, whose Problem is empty for settings that can publish. The rest work in
 * memory, on the station name made from the settings, the computer and StationFolder, and on the
 * topics a change of settings leaves behind. StationFolder is global, so the test that sets it
 * clears it again.
 */
#include "net/settings.h"

#include <gtest/gtest.h>

#include <set>

#include "net/ini.h"
#include "net/payload.h"
#include "platform/credentials.h"
#include "platform/files.h"
#include "temp_dir.h"

namespace {

TEST(ParseBrokerAddress, SchemeHostAndPort) {
  struct Case {
    const char* text;
    bool tls;
    const char* host;
    int port;
  };
  // Without a port the scheme decides: 1883 for mqtt, 8883 for mqtts. A lone slash at the end is
  // accepted, the brackets of an IPv6 address do not become part of Host, and 1 and 65535 are the
  // ends of the port range.
  const Case good[] = {
      {"mqtt://broker.example.org", false, "broker.example.org", 1883},
      {"mqtts://broker.example.org", true, "broker.example.org", 8883},
      {"mqtts://broker.example.org:8884/", true, "broker.example.org", 8884},
      {"mqtt://127.0.0.1:1", false, "127.0.0.1", 1},
      {"mqtts://[::1]:65535", true, "::1", 65535},
      {"mqtt://[fe80::1]", false, "fe80::1", 1883},
  };
  for (const Case& c : good) {
    std::string why;
    const std::optional<TBrokerAddress> a = ParseBrokerAddress(c.text, why);
    ASSERT_TRUE(a) << c.text << ": " << why;
    EXPECT_EQ(a->Tls, c.tls) << c.text;
    EXPECT_EQ(a->Host, c.host) << c.text;
    EXPECT_EQ(a->Port, c.port) << c.text;
  }
  // Ports 0 and 65536 lie just outside the range, and 12x must not pass as 12. A user name, a
  // path, a blank or a semicolon refuses the whole address instead of being cut off.
  const char* const bad[] = {"",
                             "broker.example.org",
                             "http://broker",
                             "mqtt://",
                             "mqtt://:1883",
                             "mqtt://host:0",
                             "mqtt://host:65536",
                             "mqtt://host:12x",
                             "mqtt://user@host",
                             "mqtt://host/path",
                             "mqtt://ho st",
                             "mqtts://[::1",
                             "mqtt://host;rm -rf"};
  for (const char* text : bad) {
    std::string why;
    EXPECT_FALSE(ParseBrokerAddress(text, why)) << text;
    EXPECT_FALSE(why.empty()) << text;
  }
  // HostPort puts the brackets back that parsing took off: in ::1:8883 nothing would show where
  // the address ends and the port begins.
  EXPECT_EQ(HostPort({true, "::1", 8883}), "[::1]:8883");
  EXPECT_EQ(HostPort({true, "broker", 8883}), "broker:8883");
}

TEST(ParseIni, SectionsNamesAndValuesTrimmed) {
  // The text begins with a UTF-8 byte order mark, mixes both line ends and uses both comment
  // signs. The password line splits at its first equals sign only, so its value keeps the second
  // one.
  const TIniFile f = ParseIni(
      "\xEF\xBB\xBF; comment\n[publish]\r\n  broker = mqtt://b \n# x\n\n"
      "password= a=b \n[other]\nbroker=x\n");
  ASSERT_TRUE(f.Error.empty()) << f.Error;
  ASSERT_NE(f.Section("publish"), nullptr);
  EXPECT_EQ(*f.Section("publish")->Find("broker"), "mqtt://b");
  EXPECT_EQ(*f.Section("publish")->Find("password"), "a=b");
  EXPECT_EQ(*f.Section("other")->Find("broker"), "x");
  EXPECT_EQ(f.Section("none"), nullptr);
  // A value before any section, a line without an equals sign and a name given twice in one
  // section are errors. The same name in two sections, as broker above, is not.
  for (const char* bad : {"broker=x\n", "[publish]\nbroker\n", "[publish]\na=1\na=2\n"})
    EXPECT_FALSE(ParseIni(bad).Error.empty()) << bad;
  // The length is given because the text holds a NUL, at which the constructor would otherwise
  // stop; all 14 bytes must reach the parser for it to refuse them.
  EXPECT_FALSE(ParseIni(std::string("[publish]\na=\0\n", 14)).Error.empty());
}

// Each test gets a fixture and so a directory of its own; the settings file is missing until the
// test writes or saves it.
class NetworkFile : public ::testing::Test {
 protected:
  std::string Path() const { return dir_.Path() + kNetworkFileName; }
  void Write(const std::string& text) { WriteBytes(Path(), text); }

  TempDir dir_;
};

TEST_F(NetworkFile, MissingDamagedOrBadMeansNotPublishingAndWhy) {
  struct Case {
    const char* text;  // nullptr: no file
    const char* problem;
  };
  // The expected text also fixes which problem is named: a file without an enabled line counts as
  // switched off, and a missing broker matters only once publishing is on. An empty
  // discovery_prefix is refused, while leaving the line out is fine.
  const Case cases[] = {
      {nullptr, "no network settings"},
      {"enabled=true\n", "velm-network.ini: line 1: not [section] or name=value"},
      {"[other]\nenabled=true\n", "velm-network.ini has no [publish] section"},
      {"[publish]\nenabled=maybe\n", "enabled=maybe is neither true nor false"},
      {"[publish]\nenabled=true\ndiscovery=2\nbroker=mqtt://b\n",
       "discovery=2 is neither true nor false"},
      {"[publish]\nenabled=false\nbroker=mqtt://b\n", "publishing is switched off"},
      {"[publish]\nbroker=mqtt://b\n", "publishing is switched off"},
      {"[publish]\nenabled=true\n", "no broker address"},
      {"[publish]\nenabled=true\nbroker=tcp://b\n",
       "the broker address must begin with mqtt:// or mqtts://"},
      {"[publish]\nenabled=true\nbroker=mqtt://b\npassword=x\n", "a password needs a user name"},
      {"[publish]\nenabled=yes\nbroker=mqtts://b\ncert_file=c.pem\n",
       "a client certificate needs its key file, and a key file its certificate"},
      {"[publish]\nenabled=On\nbroker=mqtts://b:8883\nusername=u\npassword=p\n", ""},
      {"[publish]\nenabled=true\nbroker=mqtt://b\ndiscovery_prefix=ha/#\n",
       "discovery_prefix=ha/# is no topic: letters, digits, '_' and '-' in levels joined by '/'"},
      {"[publish]\nenabled=true\nbroker=mqtt://b\ndiscovery_prefix=\n",
       "discovery_prefix= is no topic: letters, digits, '_' and '-' in levels joined by '/'"},
      {"[publish]\nenabled=true\nbroker=mqtt://b\ndiscovery_prefix=site-2/ha\n", ""},
  };
  for (const Case& c : cases) {
    // The cases share one directory, so the file of the case before must go first.
    RemoveFile(Path());
    if (c.text != nullptr) Write(c.text);
    const TPublishConfig config = LoadPublishConfig(Path());
    EXPECT_EQ(config.Exists, c.text != nullptr);
    EXPECT_EQ(config.Problem, c.problem) << (c.text ? c.text : "no file");
  }
  // One byte over the limit. The content is a single comment line, so only its size can be the
  // reason for the refusal.
  Write(std::string(kMaxIniSize + 1, '#'));
  EXPECT_EQ(LoadPublishConfig(Path()).Problem, "velm-network.ini: too large for a settings file");
}

TEST_F(NetworkFile, SavedSettingsReadBackTheSame) {
  TPublishSettings s;
  s.Enabled = true;
  s.Broker = "mqtts://broker.example.org:8883";
  s.Station = "lab-1";
  s.Username = "lab1";
  s.Password = "p=ss word";
  s.CaFile = "/etc/velm/ca.pem";
  // Discovery is on unless set, so false shows that the value itself was stored and read, not the
  // default.
  s.Discovery = false;
  s.DiscoveryPrefix = "site-2/ha";
  std::string why;
  ASSERT_TRUE(SavePublishSettings(Path(), s, why)) << why;
  const TPublishConfig back = LoadPublishConfig(Path());
  EXPECT_EQ(back.Problem, "");
  EXPECT_TRUE(back.Settings.Enabled);
  EXPECT_EQ(back.Settings.Broker, s.Broker);
  EXPECT_EQ(back.Settings.Station, s.Station);
  EXPECT_EQ(back.Settings.Username, s.Username);
  EXPECT_EQ(back.Settings.Password, s.Password);
  EXPECT_EQ(back.Settings.CaFile, s.CaFile);
  EXPECT_FALSE(back.Settings.Discovery);
  EXPECT_EQ(back.Settings.DiscoveryPrefix, s.DiscoveryPrefix);
  EXPECT_EQ(LoginOf(back.Settings).Address.Port, 8883);
}

TEST_F(NetworkFile, ValuesThatALineCannotHoldAreRefused) {
  // Written as it stands, the first password would add a line that switches publishing off. The
  // others would lose their blank or carriage return when the reader trims the value.
  for (const char* password : {"a\nenabled=false", " lead", "trail\t", "cr\r"}) {
    TPublishSettings s;
    s.Password = password;
    std::string why;
    EXPECT_FALSE(SavePublishSettings(Path(), s, why)) << password;
    EXPECT_EQ(why, "password cannot begin or end with a blank or hold a line break");
    // Refusal comes before anything is left on disk, so a bad value cannot leave half a settings
    // file.
    EXPECT_FALSE(FileExists(Path()));
  }
}

TEST(StationOf, OwnNameOrTheComputersMadeSafe) {
  TPublishSettings s;
  // A station name that is already valid is used unchanged; the next one has a blank and a slash
  // and goes through StationName.
  s.Station = "lab_1_a";
  EXPECT_EQ(StationOf(s), "lab_1_a");
  s.Station = "lab 1/a";
  EXPECT_EQ(StationOf(s), StationName("lab 1/a"));
  s.Station.clear();
  const std::string station = StationOf(s);
  EXPECT_EQ(station, DefaultStation(ComputerName(), ""));
  EXPECT_FALSE(station.empty());
  // Making a safe name safe again must not alter it, or the station would change its name with
  // each pass.
  EXPECT_EQ(station, StationName(station));
  StationFolder = "/home/ann/counters/lab-2/";
  EXPECT_EQ(StationOf(s), DefaultStation(ComputerName(), StationFolder));
  EXPECT_NE(StationOf(s), station);
  // Later tests in the same process would otherwise get a default name with this folder in it. The
  // checks above are EXPECTs, so a failed one still gets here.
  StationFolder.clear();
}

// Two folders of one computer default to two names; the folder the program
// chooses itself keeps the computer's.
TEST(DefaultStation, TheComputersNameAndTheFoldersOfDir) {
  struct Case {
    const char* computer;
    const char* folder;
    std::string station;
  };
  // The last part of the folder is appended to the computer's name, with or without a closing
  // separator. The root has no such part and leaves the computer's name alone; without a computer
  // name the folder's stands by itself.
  const Case cases[] = {
      {"ann-pc", "", "ann-pc"},
      {"ann-pc", "/home/ann/counters/lab-1/", "ann-pc-lab-1"},
      {"ann-pc", "/home/ann/counters/lab-2/", "ann-pc-lab-2"},
      {"ann-pc", "/home/ann/counters/lab-1", "ann-pc-lab-1"},
      {"ANN-PC", "C:\\Counters\\Lab 1\\", StationName("ANN-PC-Lab 1")},
      {"ann-pc", "/", "ann-pc"},
      {"", "/srv/lab-1/", "lab-1"},
      {"ann-pc", "/home/ann/Z\xC3\xA4hler/", StationName("ann-pc-Z\xC3\xA4hler")},
      {"ann-pc", "/home/ann/Z\xC3\xB6hler/", StationName("ann-pc-Z\xC3\xB6hler")},
  };
  std::set<std::string> names;
  for (const Case& c : cases) {
    const std::string station = DefaultStation(c.computer, c.folder);
    EXPECT_EQ(station, c.station) << c.folder;
    EXPECT_TRUE(ValidStation(station)) << station;
    names.insert(station);
  }
  // Nine cases must give seven names, so the two folders that differ in one letter outside ASCII
  // may not fall together.
  EXPECT_EQ(names.size(), std::size(cases) - 2);  // two spellings of lab-1, and ann-pc twice
}

TEST(RetiredTopics, WhatARenameOrANewPrefixLeavesBehind) {
  TPublishSettings before;
  before.Enabled = true;
  before.Broker = "mqtt://b";
  before.Station = "lab-1";
  // The settings above leave Discovery and DiscoveryPrefix at their defaults, so the expected
  // topics rest on discovery being on under homeassistant.
  const std::vector<std::string> oldDiscovery = DiscoveryTopics("lab-1", "homeassistant");
  std::vector<std::string> renamed = oldDiscovery;
  renamed.insert(renamed.end(), {"velm/lab-1/state", "velm/lab-1/status"});
  struct Case {
    const char* what;
    void (*change)(TPublishSettings&);
    std::vector<std::string> retired;
  };
  // A new station name retires the state and status topics too, even if publishing is switched off
  // in the same step. A new prefix retires the discovery topics alone, since the other two do not
  // contain it. The lists are compared in order.
  const Case cases[] = {
      {"nothing", [](TPublishSettings&) {}, {}},
      {"the broker", [](TPublishSettings& s) { s.Broker = "mqtt://c"; }, {}},
      {"discovery off", [](TPublishSettings& s) { s.Discovery = false; }, {}},
      {"renamed", [](TPublishSettings& s) { s.Station = "lab-2"; }, renamed},
      {"renamed, off", [](TPublishSettings& s) { s.Station = "lab-2", s.Enabled = false; },
       renamed},
      {"the prefix", [](TPublishSettings& s) { s.DiscoveryPrefix = "ha"; }, oldDiscovery},
  };
  for (const Case& c : cases) {
    TPublishSettings now = before;
    c.change(now);
    EXPECT_EQ(RetiredTopics(before, now), c.retired) << c.what;
  }
  // With publishing off before the change, no topics count as left behind, even though the station
  // is renamed.
  TPublishSettings off = before;
  off.Enabled = false;
  TPublishSettings renamedNow = before;
  renamedNow.Station = "lab-2";
  EXPECT_TRUE(RetiredTopics(off, renamedNow).empty());
}

}  // namespace
