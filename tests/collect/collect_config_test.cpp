// The collector's settings file, and its journal.
#include "collect/collect_config.h"

#include <gtest/gtest.h>

#include "collect/journal.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;

// The mqtts scheme turns on TLS and, with no port in the address, selects 8883. A value runs to
// the end of its line, so the password keeps its space, and the folder gains a closing slash so
// that file names can be appended to it. The line with a semicolon is skipped.
TEST(CollectConfig, AWholeSectionGivesTheLoginTheSessionAndTheFolder) {
  TempDir dir;
  const std::string path = dir.Path() + "collect.ini";
  WriteBytes(path,
             "; the central station\n[collect]\nbroker=mqtts://broker.example.org\n"
             "username=central\npassword=secret two\nca_file=/etc/velm/ca.pem\n"
             "client_id=central-1\nfolder=/var/lib/velm-collect\n");
  TCollectConfig c;
  std::string why;
  ASSERT_TRUE(LoadCollectConfig(path, c, why)) << why;
  EXPECT_TRUE(c.Login.Address.Tls);
  EXPECT_EQ(c.Login.Address.Host, "broker.example.org");
  EXPECT_EQ(c.Login.Address.Port, 8883);
  EXPECT_EQ(c.Login.Username, "central");
  EXPECT_EQ(c.Login.Password, "secret two");
  EXPECT_EQ(c.Login.CaFile, "/etc/velm/ca.pem");
  EXPECT_EQ(c.ClientId, "central-1");
  EXPECT_EQ(c.Folder, "/var/lib/velm-collect/");
}

// Broker and folder are the two settings that must be given. Without give_up_days a gap is given
// up after a week.
TEST(CollectConfig, TheClientIdHasADefault) {
  TempDir dir;
  WriteBytes(dir.Path() + "c.ini", "[collect]\nbroker=mqtt://localhost\nfolder=data\n");
  TCollectConfig c;
  std::string why;
  ASSERT_TRUE(LoadCollectConfig(dir.Path() + "c.ini", c, why)) << why;
  EXPECT_EQ(c.ClientId, "velm-collect");
  EXPECT_EQ(c.Folder, "data/");
  EXPECT_EQ(c.GiveUp, std::chrono::hours(24 * 7));
}

TEST(CollectConfig, GapsAreGivenUpAfterTheDaysGivenOrNever) {
  struct Case {
    const char* days;
    std::chrono::hours giveUp;
  };
  // 0 stands for never and is stored as zero hours, so code using GiveUp must not take it for an
  // immediate end. 36500 is the largest value accepted.
  const Case cases[] = {{"0", 0h}, {"1", 24h}, {"30", 30 * 24h}, {"36500", 36500 * 24h}};
  for (const Case& c : cases) {
    TempDir dir;
    WriteBytes(dir.Path() + "c.ini", std::string("[collect]\nbroker=mqtt://localhost\nfolder=d\n"
                                                 "give_up_days=") +
                                         c.days + "\n");
    TCollectConfig config;
    std::string why;
    ASSERT_TRUE(LoadCollectConfig(dir.Path() + "c.ini", config, why)) << why;
    EXPECT_EQ(config.GiveUp, c.giveUp) << c.days;
  }
}

// Each text departs from a working section in one respect, so the reason can be tied to it. A
// misspelt key such as foldr is refused instead of ignored, and an empty value counts as bad, not
// as a request for the default. 36501 is one past the limit, and 99999999999 would not fit 32
// bits.
TEST(CollectConfig, EveryBadFileOrValueIsRefusedWithItsReason) {
  struct Case {
    const char* text;  // nullptr: no file
    const char* why;
  };
  const Case cases[] = {
      {nullptr, "no such file"},
      {"[collect]\nbroker\n", "line 2"},
      {"[publish]\nbroker=mqtt://localhost\n", "no [collect] section"},
      {"[collect]\nfolder=/x\n", "no broker address"},
      {"[collect]\nbroker=http://x\nfolder=/x\n", "must begin with mqtt://"},
      {"[collect]\nbroker=mqtt://x:0\nfolder=/x\n", "port must be a number"},
      {"[collect]\nbroker=mqtt://x\n", "no folder"},
      {"[collect]\nbroker=mqtt://x\nfolder=\n", "no folder"},
      {"[collect]\nbroker=mqtt://x\nfolder=/x\nfoldr=/y\n", "no setting \"foldr\""},
      {"[collect]\nbroker=mqtt://x\nfolder=/x\nclient_id=a b\n", "client_id"},
      {"[collect]\nbroker=mqtt://x\nfolder=/x\nclient_id=\n", "client_id"},
      {"[collect]\nbroker=mqtt://x\nfolder=/x\npassword=p\n", "needs a user name"},
      {"[collect]\nbroker=mqtt://x\nfolder=/x\ncert_file=/c.pem\n", "needs its key file"},
      {"[collect]\nbroker=mqtt://x\nfolder=/x\ngive_up_days=-1\n", "give_up_days"},
      {"[collect]\nbroker=mqtt://x\nfolder=/x\ngive_up_days=7d\n", "give_up_days"},
      {"[collect]\nbroker=mqtt://x\nfolder=/x\ngive_up_days=\n", "give_up_days"},
      {"[collect]\nbroker=mqtt://x\nfolder=/x\ngive_up_days=36501\n", "give_up_days"},
      {"[collect]\nbroker=mqtt://x\nfolder=/x\ngive_up_days=99999999999\n", "give_up_days"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.Path() + "collect.ini";
    // With a null text the file is left out, which gives the "no such file" case.
    if (c.text != nullptr) WriteBytes(path, c.text);
    TCollectConfig config;
    std::string why;
    EXPECT_FALSE(LoadCollectConfig(path, config, why)) << (c.text ? c.text : "no file");
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    // rfind with position 0 can match just at the start, so this asks whether the message begins
    // with the path.
    EXPECT_EQ(why.rfind(path, 0), 0u) << "the message names the file: " << why;
  }
}

TEST(CollectConfig, AWebSectionGivesTheListenAddressHttpsAndUsers) {
  TempDir dir;
  const std::string path = dir.Path() + "c.ini";
  const std::string base = "[collect]\nbroker=mqtt://localhost\nfolder=data\n";
  TCollectConfig none;
  std::string why;
  WriteBytes(path, base);
  ASSERT_TRUE(LoadCollectConfig(path, none, why)) << why;
  EXPECT_FALSE(none.Web.Enabled);
  WriteBytes(path, base + "[web]\n");
  TCollectConfig plain;
  ASSERT_TRUE(LoadCollectConfig(path, plain, why)) << why;
  EXPECT_TRUE(plain.Web.Enabled);
  EXPECT_EQ(plain.Web.Host, "127.0.0.1");
  EXPECT_EQ(plain.Web.Port, 8080);
  WriteBytes(path, base +
                       "[web]\nlisten=[::]:8443\ncert_file=/etc/velm/web.crt\n"
                       "key_file=/etc/velm/web.key\nuser=anna:pbkdf2-sha256$1$aa$bb\n"
                       "user=bob:pbkdf2-sha256$2$cc$dd\n");
  TCollectConfig full;
  ASSERT_TRUE(LoadCollectConfig(path, full, why)) << why;
  // The brackets serve to separate an IPv6 address from the port and are not part of the stored
  // host.
  EXPECT_EQ(full.Web.Host, "::");
  EXPECT_EQ(full.Web.Port, 8443);
  EXPECT_EQ(full.Web.CertFile, "/etc/velm/web.crt");
  // The user key may be repeated, one line per user, and the order is kept. The name ends at the
  // colon, and the hash is stored as written, with its dollar signs.
  ASSERT_EQ(full.Web.Users.size(), 2u);
  EXPECT_EQ(full.Web.Users[1].Name, "bob");
  EXPECT_EQ(full.Web.Users[1].Hash, "pbkdf2-sha256$2$cc$dd");
}

// A listen value needs a host, a colon and a port from 1 to 65535, so both 0 and 65536 fail, as
// does a number with letters after it. Unlike user, listen may appear once. A certificate without
// its key is refused, and so is a user lacking either the name or the hash.
TEST(CollectConfig, EveryBadWebSettingIsRefusedWithItsReason) {
  struct Case {
    const char* web;
    const char* why;
  };
  const Case cases[] = {
      {"listen=8080\n", "listen must be"},
      {"listen=:8080\n", "listen must be"},
      {"listen=127.0.0.1:0\n", "listen must be"},
      {"listen=127.0.0.1:65536\n", "listen must be"},
      {"listen=127.0.0.1:80x\n", "listen must be"},
      {"listen=[::1:8080\n", "listen must be"},
      {"listen=a\nlisten=b\n", "given twice"},
      {"cert_file=/c.pem\n", "both cert_file and key_file"},
      {"user=anna\n", "NAME:HASH"},
      {"user=:hash\n", "NAME:HASH"},
      {"user=anna:\n", "NAME:HASH"},
      {"port=80\n", "no setting \"port\" in [web]"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.Path() + "c.ini";
    WriteBytes(path, std::string("[collect]\nbroker=mqtt://x\nfolder=/x\n[web]\n") + c.web);
    TCollectConfig config;
    std::string why;
    EXPECT_FALSE(LoadCollectConfig(path, config, why)) << c.web;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
}

// Refusals are grouped by reason. The first of a reason is written at once, and repeats within the
// minute are counted until Tick reports them. Times are passed in, so a minute goes by without
// waiting.
TEST(Journal, EachLineHasTheTimeAndAFloodOfRefusalsIsCountedNotWritten) {
  std::vector<std::string> lines;
  TJournal journal([&](const std::string& line) { lines.push_back(line); });
  const TJournal::TClock::time_point t0{};
  journal.Line("started");
  // 500 refusals at 10 ms steps span just under 5 seconds, so they fall within one minute: one
  // line and 499 counted.
  for (int i = 0; i < 500; ++i) journal.Refused("not JSON", "refused: not JSON", t0 + i * 10ms);
  journal.Refused("payload too long", "refused: too long", t0 + 5s);
  // The start line, the first "not JSON" and the first "payload too long", which has a count of
  // its own.
  ASSERT_EQ(lines.size(), 3u);
  journal.Tick(t0 + 61s);
  // One more line, not two: the reason that occurred once has no repeats to report.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[3].find("499 more messages refused in the last minute: not JSON"),
            std::string::npos)
      << lines[3];
  journal.Refused("not JSON", "refused: not JSON", t0 + 62s);
  EXPECT_EQ(lines.size(), 5u) << "a new minute begins with a line";
  // 2026-12-15T21:03:04.250+01:00 started
  EXPECT_EQ(lines[0].substr(4, 1) + lines[0].substr(10, 1), "-T") << lines[0];
  // The last 8 characters are the text and its newline, which puts the time in front of it.
  EXPECT_EQ(lines[0].substr(lines[0].size() - 8), "started\n") << lines[0];
}

// Text from outside cannot break a journal line or fill it up. Replacement goes byte by byte, so
// three zero bytes and the two bytes of one accented letter give five question marks. The limit
// applies to the text before the dots, so a cut at 10 yields 13 characters.
TEST(Journal, OutsideTextIsPrintableAndShort) {
  EXPECT_EQ(Printable("velm/a\nb/reading"), "velm/a?b/reading");
  EXPECT_EQ(Printable(std::string(3, '\0') + "\xC3\xA9"), "?????");
  EXPECT_EQ(Printable(std::string(500, 'x'), 10), "xxxxxxxxxx...");
}

}  // namespace
