// The readout of the point under the mouse.
#pragma once

#include <cstdint>
#include <string>

#include "common/text.h"

enum TChartCursor { crArrow, crCross };

struct TReadout {
  TChartCursor Cursor = crArrow;
  bool Changed = false;  // false: the boxes keep their texts
  std::string eplus;
  std::string eminus;
  std::string eprocent;
  std::string etime;
  std::string eDate;
};

// X, Y in the main window's client coordinates.
TReadout PointReadout(int32_t X, int32_t Y, const TFormatSettings& fs = FormatSettings);
