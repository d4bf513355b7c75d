// The settings file as the program meets it at start: loaded, applied by the
// three windows, served at the first tick, and written back at the orderly
// end. Any length of file and any field value must leave a program that
// starts, ends and stores a settings record it can read again.
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/messages.h"
#include "common/text.h"
#include "fuzz_check.h"
#include "platform/win_serial.h"
#include "store/store.h"
#include "temp_dir.h"
#include "ui/dialogs.h"
#include "ui/graf.h"
#include "ui/program.h"
#include "ui/requests.h"

namespace {

// Every dialog is cancelled.
class TNoDialogs : public TDialogs {
 public:
  std::optional<std::string> OpenFile(const TFileDialogOptions&) override { return {}; }
  std::optional<std::string> SaveFile(const TFileDialogOptions&) override { return {}; }
};

std::vector<std::string> messages;

// The message boxes a settings file may bring up: a port that is not there,
// and the run-time errors of the program's guarded arithmetic.
bool Expected(const std::string& message) {
  return message == "ComPort not avaliable" || message == "Integer overflow" ||
         message == "Range check error";
}

TCfgRec RecordOf(const std::string& bytes) {
  TCfgRec cfg{};
  std::memcpy(&cfg, bytes.data(), std::min(bytes.size(), sizeof cfg));
  return cfg;
}

void CheckSaved(const TCfgRec& loaded) {
  const std::string saved = ReadBytes(CfgFile);
  FUZZ_CHECK(saved.size() == sizeof(TCfgRec));
  const TCfgRec cfg = RecordOf(saved);
  FUZZ_CHECK(cfg.PageIndex >= 0 && cfg.PageIndex <= 2);
  FUZZ_CHECK((cfg.Flags & ~0x1FE) == 0);
  FUZZ_CHECK(cfg.MonVisible <= 1 && cfg.ParamVisible <= 1);
  FUZZ_CHECK(std::memcmp(cfg.Reserved, loaded.Reserved, sizeof cfg.Reserved) == 0);
  FUZZ_CHECK(cfg.sbLPos >= -9 && cfg.sbLPos <= 100);
  FUZZ_CHECK(cfg.sbrPos >= 0 && cfg.sbrPos <= 10000);
  FUZZ_CHECK(cfg.sbTPos >= 1 && cfg.sbTPos <= 1000);
  FUZZ_CHECK(cfg.sbbPos >= 0 && cfg.sbbPos <= 99);
}

// The offscreen platform warns about every window it cannot size by hints.
void QuietQt(QtMsgType type, const QMessageLogContext&, const QString&) {
  if (type == QtFatalMsg) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  qInstallMessageHandler(QuietQt);
  new QApplication(*argc, *argv);  // lives until the process ends
  QApplication::setFont(QFont("DejaVu Sans", 8));
  static const TempDir dir;
  InitStoreIn(dir.Path());
  // Every port is a link to nothing, so no stored port choice reaches a
  // real device of the machine.
  const std::string ports = dir.Path() + "ports";
  mkdir(ports.c_str(), 0755);
  for (int n = 1; n <= 4; ++n)
    FUZZ_CHECK(symlink("absent", (ports + "/COM" + std::to_string(n)).c_str()) == 0);
  FormatSettings = TFormatSettings{'.', "%Y-%m-%d", "%H:%M:%S"};
  SetMessageHandler([](const std::string& text) { messages.push_back(text); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  WriteBytes(CfgFile, bytes);
  Cfg = TCfgRec{};
  FUZZ_CHECK(LoadCfg());
  const TCfgRec loaded = RecordOf(bytes);
  FUZZ_CHECK(std::memcmp(&Cfg, &loaded, sizeof Cfg) == 0);

  Cfg = TCfgRec{};
  CounterBase = 0;
  ResetRequests();
  messages.clear();
  TNoDialogs dialogs;
  CreateWindows(dialogs);
  Form1->show();
  // Resize, show and paint events reach the windows as in the message loop.
  QApplication::processEvents();
  Form1->Timer1Timer();
  QApplication::processEvents();
  DestroyWindows();
  for (const std::string& m : messages) FUZZ_CHECK(Expected(m));
  CheckSaved(loaded);
  return 0;
}
