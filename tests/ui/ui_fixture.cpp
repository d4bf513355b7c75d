/*
 * Runs the program's windows inside a test and answers its dialogs and messages. SetUp resets the
 * settings, requests and store folder before Start creates the windows; StartWith writes the
 * settings file ahead of that. Tick calls the main window's timer handler directly, so it needs
 * the windows to exist. TearDown closes windows still open before it removes the message handler,
 * which points into the fixture.
 */
#include "ui_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <cstring>

#include "common/messages.h"
#include "common/text.h"
#include "platform/win_serial.h"
#include "ui/graf.h"
#include "ui/program.h"
#include "ui/requests.h"

void EnsureApplication() {
  // QApplication keeps references to argc and argv for its whole life, so they must be static.
  static int argc = 1;
  static char name[] = "velm_ui_tests";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance() == nullptr) new QApplication(argc, argv);
}

bool ServeEventsUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  // A condition that already holds returns true without serving any event.
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

std::optional<std::string> TFakeDialogs::OpenFile(const TFileDialogOptions& o) {
  Asked.push_back(o);
  return Answer;
}

std::optional<std::string> TFakeDialogs::SaveFile(const TFileDialogOptions& o) {
  Asked.push_back(o);
  return Answer;
}

void UiTest::SetUp() {
  EnsureApplication();
  InitStoreIn(dir.Path());
  Cfg = TCfgRec{};
  CounterBase = 0;
  ResetRequests();
  FormatSettings = TFormatSettings{'.', "%Y-%m-%d", "%H:%M:%S"};
  SetMessageHandler([this](const std::string& text) { messages.push_back(text); });
}

void UiTest::TearDown() {
  if (Form1 != nullptr) Close();
  SetMessageHandler(nullptr);
}

void UiTest::Start() {
  CreateWindows(dialogs);
  Form1->show();
}

void UiTest::StartWith(const TCfgRec& cfg) {
  WriteCfg(cfg);
  Start();
}

void UiTest::Close() {
  DestroyWindows();
}

void UiTest::Tick() {
  Form1->Timer1Timer();
}

void UiTest::WriteCfg(const TCfgRec& cfg, size_t bytes) {
  WriteBytes(CfgFile, std::string(reinterpret_cast<const char*>(&cfg), bytes));
}

TCfgRec UiTest::ReadCfgFile() const {
  const std::string bytes = ReadBytes(CfgFile);
  TCfgRec cfg{};
  // A shorter file leaves the remaining fields zero.
  std::memcpy(&cfg, bytes.data(), std::min(bytes.size(), sizeof cfg));
  return cfg;
}
