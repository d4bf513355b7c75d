// velm-page-network FOLDER STATIONS SECONDS: a collected folder made as a central
// station makes it, for the page's tests. Debian's Mosquitto with TLS and passwords,
// velm-collect, velm-load playing STATIONS stations that publish a reading a second
// for SECONDS, and the program itself with the simulated counter as the station
// "counter-1". What each station sent goes to FOLDER/sent/NAME.dat, the collector's
// folder is FOLDER/collected. Exits 0 once the collector holds every reading sent,
// and ends the programs and the broker.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "broker.h"
#include "process.h"
#include "store/store.h"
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

constexpr char kProgramStation[] = "counter-1";

// The program in dir, its counter on COM1 and publishing as kProgramStation.
void SetUpProgram(const fs::path& dir, const TBroker& broker) {
  fs::create_directories(dir);
  TCfgRec cfg{};
  cfg.PortNum = 1;
  cfg.Flags = 2 + 4 + 64;
  std::ofstream((dir / "velm.cfg").string(), std::ios::binary)
      .write(reinterpret_cast<const char*>(&cfg), sizeof cfg);
  WriteLogin((dir / "velm-network.ini").string(), "publish", broker, TBroker::kUser,
             TBroker::kPassword,
             "enabled=true\nstation=" + std::string(kProgramStation) + "\ndiscovery=false\n");
}

// The program's counter log has reached the collector whole.
bool ProgramCollected(const fs::path& folder) {
  const fs::path log = folder / "program" / "DATA" / "Ions.dat";
  std::error_code ec;
  const uintmax_t logged = fs::file_size(log, ec);
  return !ec && logged > 0 && Records(folder / "collected" / kProgramStation) * 16 == logged;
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
  const fs::path program = folder / "program";
  SetUpProgram(program, broker);
  const pid_t sim = Spawn({VELM_SIM_EXE, "--dir", program.string(), "--interval-ms", "700"});
  if (sim <= 0 || !Eventually([&] { return fs::exists(program / "ports" / "COM1"); }, 10s))
    return Fail("velm-sim did not start");
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const pid_t velm =
      Spawn({VELM_EXE, "--dir", program.string()}, "", "/dev/null", (folder / "velm.log").string());
  const pid_t stations = Spawn({VELM_LOAD_EXE, "--config", load, "--stations", argv[2], "--seconds",
                                argv[3], "--logs", (folder / "sent").string(), "--linger", "3"},
                               "", (folder / "load.log").string(), (folder / "load.log").string());
  int status = 0;
  waitpid(stations, &status, 0);
  // Enough readings to chart (a frame a measure time, at least 0.6 s apart), then the counter falls
  // silent and the program has published all it logged.
  const fs::path log = program / "DATA" / "Ions.dat";
  Eventually([&] { return fs::exists(log) && fs::file_size(log) >= 15 * 16; }, 30s);
  Finish(sim);
  const bool published = Eventually([&] { return ProgramCollected(folder); }, 30s);
  const bool ended = Finish(velm) == 0;
  fs::copy_file(program / "DATA" / "Ions.dat",
                folder / "sent" / (kProgramStation + std::string(".dat")));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !published || !ended) {
    Finish(collector);
    return Fail(published ? "velm-load did not get every reading acknowledged"
                          : "the program's readings did not all reach the collector");
  }
  const uintmax_t sent = Records(folder / "sent");
  const bool all = Eventually([&] { return Records(folder / "collected") >= sent; }, 30s);
  Finish(collector);
  return all && sent > 0 ? 0 : Fail("the collector does not hold every reading sent");
}
