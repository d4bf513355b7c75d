// From the four scroll bars of the main window to the view parameters of
// Field and the label texts the window shows.
#pragma once

#include <cstdint>
#include <string>

#include "common/text.h"

struct TScrollPos {
  int32_t Min = 0;
  int32_t Max = 0;
  int32_t Position = 0;
};

// Ranges and design positions of the main window's bars.
struct TScrollBars {
  TScrollPos sbL{-9, 100, 1};
  TScrollPos sbr{0, 10000, 10000};
  TScrollPos sbT{1, 1000, 980};
  TScrollPos sbb{0, 99, 99};
};

// Texts the main window applies to its labels and hints.
struct TChartLabels {
  std::string etop;
  std::string ebottom;
  std::string eleft;
  std::string eright;
  std::string lVert;
  std::string sbbHint;
  std::string sbTHint;
};

// The step of the horizontal grid lines in th/cm3, as the window's label
// and the picture's legend state it, from Field's ScaleTop and ScaleOffset.
double GridStep();

// Writes PixStep, AvgCount, FilePos, ScaleTop and ScaleOffset of Field
// (reads its HorzGrid) and returns the label texts.
TChartLabels SetViewParams(const TScrollBars& bars, const TFormatSettings& fs = FormatSettings);
