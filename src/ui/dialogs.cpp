/*
 * Turns the program's string-based dialog options into modal Qt dialogs, and its messages into
 * message boxes. Opening and saving share Run, which builds a new QFileDialog for each call, so
 * nothing carries over between calls except the parent window.
 */
#include "ui/dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

#include "common/messages.h"

namespace {

// "Name (*.EXT)|*.EXT" -> "Name (*.EXT)"; Qt takes the patterns from the
// parentheses.
QString QtFilter(const std::string& filter) {
  // Without a '|' find returns npos, and substr then keeps the whole filter.
  return QString::fromStdString(filter.substr(0, filter.find('|')));
}

}  // namespace

// Only a dot after the last slash counts: "/a.b/log" with "dat" has its dot at 2 and its slash at
// 4 and becomes "/a.b/log.dat".
std::string WithDefaultExt(const std::string& path, const std::string& ext) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return hasExt || ext.empty() ? path : path + "." + ext;
}

std::optional<std::string> TQtDialogs::OpenFile(const TFileDialogOptions& o) {
  return Run(o, false);
}

std::optional<std::string> TQtDialogs::SaveFile(const TFileDialogOptions& o) {
  return Run(o, true);
}

std::optional<std::string> TQtDialogs::Run(const TFileDialogOptions& o, bool save) {
  QFileDialog d(parent_, QString::fromStdString(o.Title), QString::fromStdString(o.InitialDir),
                QtFilter(o.Filter));
  d.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  d.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  d.setDefaultSuffix(QString::fromStdString(o.DefaultExt));
  d.setOption(QFileDialog::DontConfirmOverwrite);
  if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return std::nullopt;
  return d.selectedFiles().first().toStdString();
}

void InstallMessageBox() {
  SetMessageHandler([](const std::string& text) {
    // The parent is looked up for each message, so the box belongs to whichever window is active
    // then.
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(),
                    QString::fromStdString(text), QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
  });
}
