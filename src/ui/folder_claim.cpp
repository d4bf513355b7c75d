/*
 * Settles at start which program may use a folder of files, and brings the windows forward when
 * another program asks for it. ClaimFilesFolder chooses the folder, locks it and only then opens
 * the store; the caller's lock object carries the claim onward. InstallShowRoute connects later
 * requests to ShowWindowsInFront.
 */
#include "ui/folder_claim.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <cstdio>

#include "platform/files.h"
#include "platform/folder_lock.h"
#include "platform/window_restore.h"
#include "store/store.h"
#include "ui/graf.h"
#include "ui/monitor.h"
#include "ui/param.h"

namespace {

// The folder as the user writes it: the system's separators, none at the end.
std::string Shown(const std::string& folder) {
  // One character is cut for the closing separator, but a lone "/" stays, as nothing would be left
  // of the root.
  const std::string native = NativePath(folder);
  return native.size() > 1 ? native.substr(0, native.size() - 1) : native;
}

// On stderr, and in a box where someone can see it: from a menu entry or a
// shortcut stderr goes nowhere. On the offscreen platform a modal box would
// wait forever.
void Tell(const std::string& text) {
  std::fprintf(stderr, "velm: %s\n", text.c_str());
  const QString platform = QGuiApplication::platformName();
  if (platform == "offscreen" || platform == "minimal") return;
  QMessageBox::critical(nullptr, QApplication::applicationName(), QString::fromStdString(text));
}

}  // namespace

std::optional<int> ClaimFilesFolder(const std::string& dir, TFolderLock& lock) {
  const std::string folder = StoreFolder(dir);
  if (folder.empty()) {
    Tell("The folder " + Shown(dir) + " cannot be made or written to, so the program cannot" +
         " keep its files there. Give another folder after --dir.");
    return 1;
  }
  lock = TFolderLock(folder);
  switch (lock.Claim()) {
    case TFolderClaim::Busy:
      if (lock.AskHolderToShow()) {
        std::fprintf(stderr, "velm: the program of %s is running; its windows come to the front\n",
                     Shown(folder).c_str());
      } else {
        Tell("The folder " + Shown(folder) + " is in use by a program of another user or on" +
             " another computer.");
      }
      return 0;
    case TFolderClaim::None:
      std::fprintf(stderr,
                   "velm: %svelm.lock cannot be locked; a second program on %s is not kept"
                   " away\n",
                   NativePath(folder).c_str(), Shown(folder).c_str());
      break;
    case TFolderClaim::Held:
      break;
  }
  // Reached with the lock held or with no locking possible. It must follow the claim, because
  // opening the store creates files and may trim the counter log that a running program is still
  // appending to.
  InitStoreIn(folder);
  return std::nullopt;
}

void ShowWindowsInFront() {
  if (Form1 == nullptr || !Form1->isVisible()) return;
  if (Form1->isMinimized()) RestoreMinimised(Form1->winId());
  // Only the minimised bit is cleared, so a maximised window comes back maximised.
  Form1->setWindowState(Form1->windowState() & ~Qt::WindowMinimized);
  Form1->raise();
  Form1->activateWindow();
  // Raised after the main window so that they lie above it; raising does not activate, so the
  // keyboard stays with the main window.
  for (QWidget* tool : {static_cast<QWidget*>(fparam), static_cast<QWidget*>(fMonitor)}) {
    if (tool != nullptr && tool->isVisible()) tool->raise();
  }
}

void InstallShowRoute() {
  // Queued to qApp, so the windows are touched in the main thread, whichever thread the request
  // arrives on.
  RouteShowRequests(
      [] { QMetaObject::invokeMethod(qApp, ShowWindowsInFront, Qt::QueuedConnection); });
}
