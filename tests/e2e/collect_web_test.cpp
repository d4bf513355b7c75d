// The built velm-collect serving the stations' page beside collecting from
// a real Mosquitto, and its commands of the page's side.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "broker.h"
#include "common/ole_date.h"
#include "net/payload.h"
#include "process.h"
#include "program_run.h"
#include "temp_dir.h"
#include "web/password.h"

namespace {

using std::chrono::seconds;

// The exit status and output of a shell command.
std::pair<int, std::string> RunShell(const std::string& command) {
  // The folder is removed when this function returns, so the output is read into the result before
  // that.
  TempDir dir;
  // The redirection is appended to the end, so in a pipeline it catches only the last command's
  // output; stderr is mixed into the same file.
  const int rc = RunCommand(command + " >" + dir.Path() + "out 2>&1");
  return {rc, ReadBytes(dir.Path() + "out")};
}

TEST(CollectWeb, ServesThePageOfWhatItCollectsAndEndsInOrder) {
  TBroker broker;
  ASSERT_TRUE(broker.Start());
  TempDir dir;
  const int port = FreePort();
  const std::string config = dir.Path() + "collect.ini";
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the program is started on it.
  std::ofstream(config) << "[collect]\nbroker=" << broker.TlsUrl()
                        << "\nusername=" << TBroker::kCollectorUser
                        << "\npassword=" << TBroker::kCollectorPassword
                        << "\nca_file=" << broker.CaFile() << "\nfolder=" << dir.Path()
                        << "collected\n[web]\nlisten=127.0.0.1:" << port
                        << "\nuser=anna:" << HashPassword("right one", 1000) << "\n";
  const std::string journal = dir.Path() + "journal.txt";
  const pid_t pid = Spawn({VELM_COLLECT_EXE, "--config", config}, "", "/dev/null", journal);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(WaitFor([&] { return SaysConnected(ReadBytes(journal)); }, seconds(30)))
      << ReadBytes(journal);
  // Checked before publishing, since the broker passes a message that is not retained only to
  // clients already subscribed.
  EXPECT_TRUE(broker.Subscribed("velm-collect", "velm/+/reading"));
  EXPECT_NE(ReadBytes(journal).find("serving the page at http://127.0.0.1:" + std::to_string(port) +
                                    "/, with login"),
            std::string::npos)
      << ReadBytes(journal);
  // Plus and minus are given in hundredths: 1464 here is the 14.64 looked for in the station list
  // below.
  TReading r{"lab-1", 0, {NowOle(), 1464, 1256}, NewSeries()};
  ASSERT_TRUE(PublishOnce(broker, "velm/lab-1/reading", ReadingPayload(r)));

  httplib::Client client("127.0.0.1", port);
  const auto refused = client.Get("/api/stations");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  // In a form body a plus sign stands for a space, so this sends "right one", the password hashed
  // into the config.
  const auto login =
      client.Post("/login", "user=anna&password=right+one", "application/x-www-form-urlencoded");
  ASSERT_TRUE(login);
  const std::string cookie = login->get_header_value("Set-Cookie");
  // Only the name=value pair goes back, without the attributes after the first semicolon; with no
  // semicolon, npos keeps the whole header.
  const httplib::Headers session = {{"Cookie", cookie.substr(0, cookie.find(';'))}};
  // The reading arrives through the broker at its own pace, so the list is asked for repeatedly; a
  // failed request counts as not yet.
  EXPECT_TRUE(WaitFor(
      [&] {
        const auto list = client.Get("/api/stations", session);
        return list && list->body.find("\"plus\":14.64") != std::string::npos;
      },
      seconds(20)));
  kill(pid, SIGTERM);
  int status = 0;
  // Waiting for the end first makes the request below meet a finished program, not one still
  // shutting down.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(client.Get("/login")) << "no socket after the end";
}

TEST(CollectWeb, CommandsOfThePagesSide) {
  // The newline ends the input and is not part of the password, as the match below shows.
  const auto [rc, hash] =
      RunShell("printf 'right one\\n' | " + std::string(VELM_COLLECT_EXE) + " --hash-password");
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(PasswordMatches(hash.substr(0, hash.find('\n')), "right one")) << hash;
  // Input that ends at once, with no password, must fail.
  EXPECT_NE(RunShell(std::string(VELM_COLLECT_EXE) + " --hash-password </dev/null").first, 0);

  TempDir dir;
  const std::string folder = dir.Path() + "collected/";
  // An empty station folder is enough for a row in the table.
  std::filesystem::create_directories(folder + "lab-1");
  const auto [statusRc, table] = RunShell(std::string(VELM_COLLECT_EXE) + " --status " + folder);
  EXPECT_EQ(statusRc, 0);
  EXPECT_NE(table.find("\nlab-1 "), std::string::npos) << table;
  EXPECT_NE(RunShell(std::string(VELM_COLLECT_EXE) + " --status " + dir.Path() + "none").first, 0);

  const std::string config = dir.Path() + "collect.ini";
  // Listens on every interface with no user line; the program must refuse and end by itself, as
  // RunShell waits for it.
  std::ofstream(config) << "[collect]\nbroker=mqtt://localhost:1\nfolder=" << folder
                        << "\n[web]\nlisten=0.0.0.0:" << FreePort() << "\n";
  const auto [openRc, why] = RunShell(std::string(VELM_COLLECT_EXE) + " --config " + config);
  EXPECT_EQ(openRc, 1);
  EXPECT_NE(why.find("needs a login"), std::string::npos) << why;
}

}  // namespace
