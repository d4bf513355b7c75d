#include "ui/program.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QMetaObject>
#include <optional>
#include <string>

#include "common/text.h"
#include "net/outbox.h"
#include "net/publishing.h"
#include "platform/folder_lock.h"
#include "platform/orderly_end.h"
#include "store/store.h"
#include "ui/app_icon.h"
#include "ui/counter_link.h"
#include "ui/dialogs.h"
#include "ui/folder_claim.h"
#include "ui/graf.h"
#include "ui/monitor.h"
#include "ui/network_page.h"
#include "ui/param.h"

namespace {

// The fonts in fonts/ beside the program, which a Windows copy brings along.
void LoadBundledFonts() {
  const QDir fonts(QString::fromStdString(ExeDir + "fonts"));
  for (const QString& name : fonts.entryList({"*.ttf"}, QDir::Files))
    QFontDatabase::addApplicationFont(fonts.filePath(name));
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

void InstallStopRoute() {
  RouteStopRequests([] {
    QMetaObject::invokeMethod(
        qApp,
        [] {
          if (Form1 != nullptr) Form1->close();
        },
        Qt::QueuedConnection);
  });
  OnSessionEnd(SaveAtSessionEnd);
}

void SaveAtSessionEnd() {
  if (Form1 == nullptr) return;
  CloseCounterPort();
  if (fMonitor != nullptr) fMonitor->StoreSettings();
  if (fparam != nullptr) fparam->StoreSettings();
  Form1->StoreSettings();
  SaveCfg();
  if (Publishing != nullptr) Publishing->Stop();
}

int RunProgram(char* exe, const std::string& dir) {
  InstallStopRequests();
  // Qt's own options are not the program's: Qt sees the program's name alone.
  int qtArgc = 1;
  char* qtArgv[] = {exe, nullptr};
  QApplication app(qtArgc, qtArgv);
  SetAppIcon();
  BeforeCounterTrim = [](const TCounterTrim& t) { return OutboxBeforeTrim(DataDir, t); };
  TFolderLock lock;
  if (const std::optional<int> rc = ClaimFilesFolder(dir, lock)) return *rc;
  StationFolder = dir;
  TPublishing publishing(NetworkFile, DataDir);
  Publishing = &publishing;
  publishing.Start();
  LoadBundledFonts();
  QApplication::setFont(QFont("DejaVu Sans", 8));
  FormatSettings = ReadUserLocale();
  InstallMessageBox();
  InstallWakeHook();
  TQtDialogs dialogs;
  CreateWindows(dialogs);
  // The dialogs open from the stay-on-top Properties window: owned by it,
  // they stay above it instead of under it.
  dialogs.SetParent(fparam);
  // A stop request that came during start-up waits until now.
  InstallStopRoute();
  InstallShowRoute();
  Form1->show();
  const int rc = app.exec();
  RouteStopRequests(nullptr);
  RouteShowRequests(nullptr);
  DestroyWindows();
  Publishing = nullptr;
  return rc;
}
