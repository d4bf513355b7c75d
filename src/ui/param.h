// The "Properties" window: chart source and switches, file open and
// selection save, counter font size, port and measure time.
#pragma once

#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "ui/window_geometry.h"

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QToolButton;
class TDialogs;
class TNetworkPage;

// Time text, a blank, then the date text of an OLE date.
std::string InfoText(double oleTime);

class Tfparam : public QWidget {
 public:
  Tfparam(TDialogs& dialogs, QWidget* parent = nullptr);
  ~Tfparam() override;

  // Copies the eight check boxes into the chart model; raises RedrawRequest
  // when one of them differed.
  void ReadSwitches();
  void ShowSelectionInfo();
  void ShowInputFileInfo();

  void SpeedButton4Click();
  void SpeedButton2Click();
  void SpeedButton3Click();
  void cbFileClick();
  void cbCounterClick();
  void BitBtn1Click();
  void BitBtn2Click();
  void PortClick(int portNum);
  void MeasureTimeClick(int ms);
  void FormActivate();
  // The check boxes into ShowFlags and the settings record.
  void StoreSettings();
  // Places the window now, and again once its frame is known.
  void Place(std::function<void()> place);

  QTabWidget* PageControl1;
  QLineEdit *efname, *eFstart, *efstop, *eInpSize;
  QLineEdit *eSelStart, *eSelStop, *eSelSize;
  QToolButton *SpeedButton4, *SpeedButton3, *SpeedButton2;
  QCheckBox *cbFile, *cbCounter;
  QCheckBox *CheckBox1, *CheckBox2, *CheckBox3, *CheckBox4, *CheckBox5, *CheckBox6;
  QPushButton *BitBtn1, *BitBtn2;
  QRadioButton *c1, *c2, *c3, *c4;
  QRadioButton *RadioButton4, *RadioButton5;
  TNetworkPage* NetworkPage;

 protected:
  void changeEvent(QEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void moveEvent(QMoveEvent* e) override;

 private:
  struct TSwitch {
    QCheckBox* Box;
    int32_t Bit;
  };

  QWidget* MakeFilePage();
  QWidget* MakeChartPage();
  QWidget* MakeMonitorPage();
  void FormCreate();
  void FormDestroy();
  void PageControl1Change(int index);
  std::array<TSwitch, 8> Switches() const;
  void SetSwitches(int32_t flags);
  int32_t SwitchFlags() const;

  TDialogs& dialogs_;
  QButtonGroup* ports_;
  TFramedPlacement placement_;
};

extern Tfparam* fparam;
