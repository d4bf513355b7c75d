// velm-page-network FOLDER STATIONS SECONDS: a collected folder made as a central
// station makes it, for the page's tests. Debian's Mosquitto with TLS and passwords,
// velm-collect, and velm-load playing STATIONS stations that publish a reading a
// second for SECONDS. What each station sent goes to FOLDER/sent/NAME.dat, the
// collector's folder is FOLDER/collected. Exits 0 once the collector holds every
// reading sent, and ends the collector and the broker.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "broker.h"
#include "process.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

uintmax_t Records(const fs::path& folder) {
  uintmax_t bytes = 0;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(folder, ec)) {
    if (e.path().extension() == ".dat") bytes += e.file_size();
  }
  return bytes / 16;
}

void WriteLogin(const std::string& path, const std::string& section, const TBroker& broker,
                const std::string& user, const std::string& password, const std::string& more) {
  std::ofstream(path) << "[" << section << "]\nbroker=" << broker.TlsUrl() << "\nusername=" << user
                      << "\npassword=" << password << "\nca_file=" << broker.CaFile() << "\n"
                      << more;
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

int Fail(const char* why) {
  std::fprintf(stderr, "velm-page-network: %s\n", why);
  return 1;
}

int Finish(pid_t pid) {
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return Fail("usage: velm-page-network FOLDER STATIONS SECONDS");
  const fs::path folder = argv[1];
  fs::create_directories(folder / "sent");
  TBroker broker;
  if (!broker.Start()) return Fail("the broker did not start");
  const std::string collect = (folder / "collect.ini").string();
  const std::string load = (folder / "load.ini").string();
  const std::string journal = (folder / "collect.log").string();
  WriteLogin(collect, "collect", broker, TBroker::kCollectorUser, TBroker::kCollectorPassword,
             "client_id=page-test\nfolder=" + (folder / "collected").string() + "\n");
  WriteLogin(load, "load", broker, TBroker::kUser, TBroker::kPassword, "");

  const pid_t collector = Spawn({VELM_COLLECT_EXE, "--config", collect}, "", "/dev/null", journal);
  if (collector <= 0) return Fail("velm-collect did not start");
  if (!Eventually([&] { return ReadBytes(journal).find("connected to") != std::string::npos; },
                  30s)) {
    Finish(collector);
    return Fail("velm-collect did not connect");
  }
  const pid_t stations = Spawn({VELM_LOAD_EXE, "--config", load, "--stations", argv[2], "--seconds",
                                argv[3], "--logs", (folder / "sent").string(), "--linger", "3"},
                               "", (folder / "load.log").string(), (folder / "load.log").string());
  int status = 0;
  waitpid(stations, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    Finish(collector);
    return Fail("velm-load did not get every reading acknowledged");
  }
  const uintmax_t sent = Records(folder / "sent");
  const bool all = Eventually([&] { return Records(folder / "collected") >= sent; }, 30s);
  Finish(collector);
  return all && sent > 0 ? 0 : Fail("the collector does not hold every reading sent");
}
