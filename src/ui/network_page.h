// The page "Network" of the Properties window: the settings of publishing,
// a warning when the password would travel unencrypted, and a status line
// that says what is happening.
#pragma once

#include <QWidget>
#include <string>

#include "net/settings.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class TDialogs;
class TPublishing;

// The publishing of this run; null until the store has its folders.
extern TPublishing* Publishing;

class TNetworkPage : public QWidget {
 public:
  TNetworkPage(TDialogs& dialogs, QWidget* parent = nullptr);

  void ShowSettings(const TPublishSettings& s);
  TPublishSettings Entered() const;
  // The refresh loop's step: the status as publishing has it now, after
  // counter, what keeps the counter from measuring ("": nothing).
  void ShowStatus(const std::string& counter);
  // Saves what was entered and publishes anew with it.
  void bApplyClick();
  // Pages grow in a scroll area: the window keeps its own size.
  QSize sizeHint() const override { return {}; }

  QCheckBox *cbPublish, *cbDiscovery;
  QLineEdit *eBroker, *eStation, *eUser, *ePassword, *eCaFile, *eCertFile, *eKeyFile,
      *eDiscoveryPrefix;
  QToolButton *bCaFile, *bCertFile, *bKeyFile;
  QLabel *lClear, *lStatus;
  QPushButton* bApply;

 private:
  QLineEdit* Field(const char* name, const char* label, QWidget* box);
  QToolButton* FileField(QLineEdit*& edit, const char* name, const char* label, QWidget* box);
  void ChooseFile(QLineEdit* edit, const char* title);
  void ShowClearWarning();

  TDialogs& dialogs_;
  std::string counter_;
};
