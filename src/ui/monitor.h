// The "Counter data" window: the newest mean in Edit1, older ones in re,
// newest first.
#pragma once

#include <QWidget>
#include <string>

#include "common/text.h"
#include "store/ion_rec.h"
#include "ui/window_geometry.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;

// Time text, then Ion+, Ion- and the ratio, each right-aligned in 12
// characters.
std::string MonitorLine(const TIonRec& rec, const TFormatSettings& fs);

struct TMonitorLayout {
  int Label1Top;
  int reTop;
  int reWidth;
  int reHeight;
  int Edit1Width;
};
TMonitorLayout MonitorLayout(int outerWidth, int clientHeight, int edit1Height, int label1Height);

class TfMonitor : public QWidget {
 public:
  static constexpr int kMaxLines = 2001;

  // firstStart: no settings file was found.
  explicit TfMonitor(QWidget* parent = nullptr, bool firstStart = false);
  ~TfMonitor() override;

  void AddReading(const TIonRec& reading);
  // Sets the fonts of Edit1, Label1 and re, in this order.
  void SetFieldFontSize(int points);
  int LineCount() const { return lines_; }
  // Placement and font size into the settings record.
  void StoreSettings();
  QString Line(int index) const;

  QLineEdit* Edit1;
  QLabel* Label1;
  QPlainTextEdit* re;

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void moveEvent(QMoveEvent* e) override;

 private:
  void FormCreate(bool firstStart);
  void FormResize();
  void FormShow();
  void FormDestroy();
  void FitHeights();
  int FullLineWidth() const;
  void InsertTop(const QString& text);
  void DropLine(int index);

  int lines_ = 0;
  TFramedPlacement placement_;
  bool besidePending_ = false;
};

extern TfMonitor* fMonitor;
