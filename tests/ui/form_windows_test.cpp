// The end of the user's session on Windows: the system ends the program soon
// after it has told the program's windows, so the settings must be on disk
// by the time the message is handled.
#include <windows.h>

#include <QScrollBar>

#include "ui/graf.h"
#include "ui/program.h"
#include "ui_fixture.h"

namespace {

// What the system sends every top-level window once the session ends, or
// once its end was called off (false).
void EndSession(bool ends) {
  const HWND window = FindWindowW(L"velm session end", nullptr);
  ASSERT_NE(window, nullptr);
  SendMessageW(window, WM_ENDSESSION, ends, 0);
}

TEST_F(FormTest, SessionEndWritesTheSettingsBeforeTheMessageIsHandled) {
  Start();
  InstallStopRoute();
  Form1->sbr->setValue(700);
  EndSession(false);
  EXPECT_EQ(SizeOf(CfgFile), -1) << "an end called off saves nothing";
  EndSession(true);
  EXPECT_EQ(ReadCfgFile().sbrPos, 700);
}

}  // namespace
