#include "ui/program.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>

#include "common/text.h"
#include "store/store.h"
#include "ui/counter_link.h"
#include "ui/dialogs.h"
#include "ui/graf.h"
#include "ui/monitor.h"
#include "ui/param.h"

namespace {

int signalPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int) {
  const char byte = 1;
  // Only an async-signal-safe write; the event loop does the rest.
  [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

void CreateWindows(TDialogs& dialogs) {
  Form1 = new TForm1;
  fparam = new Tfparam(dialogs, Form1);
  fMonitor = new TfMonitor(Form1, !Form1->SettingsLoaded());
}

void DestroyWindows() {
  delete fMonitor;
  fMonitor = nullptr;
  delete fparam;
  fparam = nullptr;
  delete Form1;
  Form1 = nullptr;
}

void InstallSignalHandlers() {
  // Past a file-size limit a write then fails with an error, and a partial
  // record is cut back, instead of the whole program being killed.
  std::signal(SIGXFSZ, SIG_IGN);
  if (signalPipe[0] >= 0 || ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

void InstallSignalRoute() {
  InstallSignalHandlers();
  if (signalPipe[0] < 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
    char byte;
    while (::read(signalPipe[0], &byte, 1) > 0) {
    }
    if (Form1 != nullptr) Form1->close();
  });
}

int RunProgram(int argc, char** argv) {
  InstallSignalHandlers();
  QApplication app(argc, argv);
  QApplication::setFont(QFont("DejaVu Sans", 8));
  InitStore();
  FormatSettings = ReadUserLocale();
  InstallMessageBox();
  InstallWakeHook();
  TQtDialogs dialogs;
  CreateWindows(dialogs);
  // The dialogs open from the stay-on-top Properties window: owned by it,
  // they stay above it instead of under it.
  dialogs.SetParent(fparam);
  // A signal that came during start-up waits in the pipe until now.
  InstallSignalRoute();
  Form1->show();
  const int rc = app.exec();
  DestroyWindows();
  return rc;
}
