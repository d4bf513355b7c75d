// velm-collect: the central station, collecting every station's readings
// from the MQTT broker into logs of the counter log's format.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "collect/collect_config.h"
#include "collect/collector.h"
#include "collect/journal.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/orderly_end.h"
#ifdef VELM_WEB
#include "web/commands.h"
#include "web/server.h"
#endif

namespace {

const char kUsage[] =
    "usage: velm-collect --config FILE\n"
#ifdef VELM_WEB
    "       velm-collect --status FOLDER\n"
    "       velm-collect --hash-password < PASSWORD\n"
#endif
    "\n"
    "Collects the readings that velm stations publish to an MQTT broker into\n"
    "one log per station and month, FOLDER/STATION/Ions_YYYY-MM.dat, in the\n"
    "counter log's format. FILE holds a [collect] section:\n"
    "  broker=mqtts://broker.example.org:8883\n"
    "  username=central\n"
    "  password=...\n"
    "  ca_file=/etc/velm/ca.pem      (empty: the system's trusted roots)\n"
    "  cert_file=, key_file=         (a client certificate, when the broker asks)\n"
    "  client_id=velm-collect        (the broker keeps this session while away)\n"
    "  folder=/var/lib/velm-collect\n"
    "  give_up_days=7                (a gap nobody fills is given up then; 0: never)\n"
#ifdef VELM_WEB
    "A [web] section serves the stations' page (see velm-collect(1)):\n"
    "  listen=127.0.0.1:8080\n"
    "  cert_file=, key_file=         (both: HTTPS)\n"
    "  user=NAME:HASH                (a line per user; needed beyond the loopback)\n"
#endif
    "It runs until SIGINT or SIGTERM and writes its journal on stderr.\n"
#ifdef VELM_WEB
    "  --status FOLDER   every station of a collector's folder, as the page shows it\n"
    "  --hash-password   reads a password from stdin, prints its HASH for user=\n"
#endif
    "  --help      this text\n"
    "  --version   the version\n";

// Exit statuses. A settings error or a bad command line does not mend
// itself: the service is not started again after them (sysexits' EX_CONFIG
// for the first).
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// Kept apart from kExitFailure, so that a service manager can tell settings to be mended from a
// folder that may come back.
constexpr int kExitSettings = 78;

// Set by the stop request's callback and read by the collector's loop, hence atomic.
std::atomic<bool> gStop{false};

int Usage(const char* why) {
  std::fprintf(stderr, "velm-collect: %s\n%s", why, kUsage);
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before anything else, so that the handling of stop requests is in place while the
  // settings are read and the web server starts.
  InstallStopRequests();
  std::string configFile;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::puts("velm-collect " VELM_VERSION);
      return 0;
    }
#ifdef VELM_WEB
    // Stands alone on the command line: together with --config it falls through to the usage
    // error.
    if (std::strcmp(argv[i], "--status") == 0 && i + 1 < argc && argc == 3)
      return PrintStatus(argv[i + 1]);
    if (std::strcmp(argv[i], "--hash-password") == 0 && argc == 2) return PrintPasswordHash();
#endif
    // A second --config, or one without a file after it, is not taken here and ends as an
    // unexpected argument.
    if (std::strcmp(argv[i], "--config") == 0 && i + 1 < argc && configFile.empty()) {
      configFile = argv[++i];
    } else {
      return Usage((std::string("unexpected argument ") + argv[i]).c_str());
    }
  }
  if (configFile.empty()) return Usage("no --config FILE given");
  TCollectConfig config;
  std::string why;
  // Nothing is created or started until the settings are good; why names the first thing wrong.
  if (!LoadCollectConfig(configFile, config, why)) {
    std::fprintf(stderr, "velm-collect: %s\n", why.c_str());
    return kExitSettings;
  }
  // Tried now, so that a wrong folder ends the start with a message rather than showing up at the
  // first reading.
  if (!EnsureDirectories(config.Folder) || !FolderWritable(config.Folder)) {
    std::fprintf(stderr, "velm-collect: cannot write into the folder %s\n",
                 NativePath(config.Folder).c_str());
    return kExitFailure;
  }
  TJournal journal;
  // The mask 077 keeps the bits of group and others: 0644 leaves 044 and warns, 0600 leaves
  // nothing. It is only a warning; collecting goes on.
  if (!config.Login.Password.empty() && (PermissionsOf(configFile, 0600) & 077) != 0)
    journal.Line("warning: " + NativePath(configFile) +
                 " holds a password and other users may read it");
#ifdef VELM_WEB
  // Declared after the journal it writes to, so it is destroyed first. It lives until main returns
  // and serves the folder while the collector fills it.
  TWebServer web(config.Web, config.Folder,
                 [&journal](const std::string& line) { journal.Line(line); });
  // Without a [web] section Start is not called. With one, a page that cannot be served ends the
  // program before collecting begins.
  if (config.Web.Enabled && !web.Start(why)) {
    std::fprintf(stderr, "velm-collect: %s: %s\n", configFile.c_str(), why.c_str());
    return 1;
  }
#endif
  RouteStopRequests([] { gStop = true; });
  // Returns only once gStop is seen, after the logs are synced and closed.
  TCollector(config, journal).Run([] { return gStop.load(); });
  return 0;
}
