// A fresh program folder and fresh chart objects per test, with the plot of
// the main window at its design size and a pinned locale.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chart/gr_types.h"
#include "common/messages.h"
#include "common/text.h"
#include "store/store.h"
#include "temp_dir.h"

class ChartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitStoreIn(dir_.Path());
    CounterBase = 0;
    CreateChartObjects();
    SetPlot(2, 2, 524, 208);
    LinePlus->Color = clRed;
    LineMinus->Color = clBlue;
    LineRatio->Color = clRatio;
    previous_ = SetMessageHandler([this](const std::string& m) { messages_.push_back(m); });
  }
  void TearDown() override {
    SetMessageHandler(previous_);
    FreeChartObjects();
  }

  static void SetPlot(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    Field->PlotLeft = left;
    Field->PlotTop = top;
    Field->PlotRight = right;
    Field->PlotBottom = bottom;
  }
  std::string Path(const std::string& name) const { return dir_.Path() + name; }
  // 1000 records at noon, Plus 105, Minus 52, charted as the file source.
  void ChartFlatLog() {
    WriteRecs(Path("log.dat"), std::vector<TIonRec>(1000, TIonRec{45000.5, 105, 52}));
    InputFile = Path("log.dat");
    Field->FromFile = true;
  }

  TempDir dir_;
  TFormatSettings fs_{',', "%d.%m.%Y", "%H:%M:%S"};
  std::vector<std::string> messages_;
  TMessageHandler previous_;
};
