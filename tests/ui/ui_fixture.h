// A temporary program folder, the windows on the offscreen platform, and
// dialogs and message boxes answered by the test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/store.h"
#include "temp_dir.h"
#include "ui/dialogs.h"

void EnsureApplication();

// Serves the event loop (ticks and serial hand-overs) until done holds or
// ms pass; false when it never held.
bool ServeEventsUntil(const std::function<bool()>& done, int ms = 5000);

class TFakeDialogs : public TDialogs {
 public:
  std::optional<std::string> OpenFile(const TFileDialogOptions& o) override;
  std::optional<std::string> SaveFile(const TFileDialogOptions& o) override;

  std::optional<std::string> Answer;  // nothing: the user cancels
  std::vector<TFileDialogOptions> Asked;
};

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The three windows, the main one shown, as the program creates them.
  void Start();
  // Start with this settings file.
  void StartWith(const TCfgRec& cfg);
  // The orderly end: the windows destroyed, the settings file written.
  void Close();
  void Tick();
  void WriteCfg(const TCfgRec& cfg, size_t bytes = sizeof(TCfgRec));
  TCfgRec ReadCfgFile() const;
  std::string Path(const std::string& name) const { return dir.Path() + name; }

  TempDir dir;
  TFakeDialogs dialogs;
  std::vector<std::string> messages;
};

// The main window with the other two.
class FormTest : public UiTest {};
