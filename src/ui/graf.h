// The main window: chart, scroll bars, readout, the two tool-window labels
// and the 400 ms refresh loop that serves the request flags.
#pragma once

#include <QImage>
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "chart/view_params.h"
#include "ui/window_geometry.h"

class QLineEdit;
class QScrollBar;

// Pixel values that FormResize sets, from the client size.
struct TFormLayout {
  int Half;
  int sbbTop;
  int sbbHeight;
  int sbTHeight;
  int Label6Top;
  int BarWidth;  // sbL and sbr
  int PlotTop;
  int PlotBottom;
  int PlotLeft;
  int PlotRight;
};
TFormLayout FormLayout(int clientWidth, int clientHeight);

// A proposed outer size raised to the minimum 350 x 300.
QSize FormCanResize(QSize proposed);

// Where the Properties window goes when first shown: against the main
// window's left edge, or over the chart's corner when that leaves the screen.
QPoint ParamPlace(int mainLeft, int mainTop, int paramWidth);

// lostPort 1 to 4 adds that the line of that port is lost.
std::string CaptionText(bool fromFile, bool fromCounter, const std::string& inputFile,
                        int32_t lostPort = 0);

// A label that reports clicks.
class TClickLabel : public QLabel {
 public:
  using QLabel::QLabel;
  std::function<void()> OnClick;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;
};

class TForm1 : public QWidget {
 public:
  TForm1();
  ~TForm1() override;

  void Timer1Timer();
  void RenderChart();
  void Label5Click();
  void Label6Click();
  void sbLScroll();
  // sbL and sbr lose the focus.
  void sbLExit();
  void FormClick();
  void im1MouseMove(int X, int Y);
  const QImage& Surface() const { return im_; }
  // Placement and scroll positions into the settings record.
  void StoreSettings();
  int RenderCount() const { return renderCount_; }
  // A settings file was found at the start.
  bool SettingsLoaded() const { return settingsLoaded_; }

  QWidget *ToolBar1, *ToolBar2;
  TClickLabel *Label5, *Label6;
  QLabel *etop, *ebottom, *lVert, *eleft, *eright;
  QLabel *Label3, *Label4, *LPlus, *Label1, *Label2;
  QLineEdit *eplus, *eminus, *eprocent, *etime, *eDate;
  QWidget *Splitter2, *Splitter3;
  QScrollBar *sbL, *sbr, *sbT, *sbb;
  QTimer* Timer1;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;

 private:
  void MakeTopBar();
  void MakeBottomBar();
  void MakeScrollBars();
  void FormCreate();
  void RestoreSettings();
  void FormDestroy();
  void FormResize();
  void UpdateMinimumSize();
  void ShowPendingWindows();
  void ServeRequests();
  // The windows' settings into the settings file when they changed.
  void SaveChangedSettings();
  void ChangeMonitorFont();
  void ApplyLabels();
  TScrollBars Bars() const;

  QImage im_;
  TChartLabels labels_;
  int renderCount_ = 0;
  bool settingsLoaded_ = false;
  TFramedPlacement restoredSize_;
};

extern TForm1* Form1;
