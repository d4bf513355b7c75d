// The chart model: one field and three series, shared by the chart routines,
// the main window and the Properties window.
#pragma once

#include <cstdint>
#include <memory>

#include "common/checked.h"
#include "store/ion_rec.h"

constexpr int32_t kMaxPointIndex = 10000;

// A colour of the form 0x00BBGGRR.
using TColor = uint32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clRatio = 0xD876DA;
constexpr TColor clGrid = 0xDADADA;
constexpr TColor clMidLine = 0xFCBAEF;

struct TGrPoint {
  int32_t x = 0;
  int32_t y = 0;
};

using TPointArray = TCheckedArray<TIonRec, 0, kMaxPointIndex>;
using TPtsArray = TCheckedArray<TGrPoint, 0, kMaxPointIndex>;

class TGrField {
 public:
  int32_t PlotTop = 0;
  int32_t PlotBottom = 0;
  int32_t PlotLeft = 0;
  int32_t PlotRight = 0;
  int32_t DataWidth = 0;
  int32_t FirstPoint = 0;
  int32_t ScaleOffset = 0;  // hundredths of th/cm3 at the bottom edge
  int32_t ScaleTop = 0;     // full scale in tenths of th/cm3
  double FilePos = 0.0;
  int32_t PixStep = 0;
  int32_t AvgCount = 0;
  bool VertGrid = false;
  bool HorzGrid = false;
  bool TextInfo = false;
  bool FromFile = false;
  bool FromCounter = false;
  int32_t RecCount = 0;
  TIonRec FirstRec;
  TIonRec LastRec;
  int32_t WinStart = 0;
  int32_t WinCount = 0;
  TIonRec WinFirst;
  TIonRec WinLast;
  TPointArray Points;
};

class TGrLine {
 public:
  TPtsArray Pts;
  bool Visible = false;
  TColor Color = 0;
};

// Owned by the main window; they exist while it lives.
extern std::unique_ptr<TGrField> Field;
extern std::unique_ptr<TGrLine> LinePlus;
extern std::unique_ptr<TGrLine> LineMinus;
extern std::unique_ptr<TGrLine> LineRatio;

// Creates the field and the three lines, all zero (colours are set by the caller).
void CreateChartObjects();
void FreeChartObjects();
