// A fresh folder per test for log files, and the counter log in it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "store/ion_rec.h"
#include "store/store.h"
#include "temp_dir.h"

inline bool Same(const TIonRec& a, const TIonRec& b) {
  return a.Time == b.Time && a.Plus == b.Plus && a.Minus == b.Minus;
}

inline bool IsZero(const TIonRec& r) {
  return Same(r, TIonRec{});
}

class LogFile : public ::testing::Test {
 protected:
  std::string PathOf(const std::string& name) const { return dir_.Path() + name; }
  // What cannot be opened as a log holds no records.
  void ExpectNoRecords(const std::string& name) const {
    EXPECT_EQ(FileRecCount(PathOf(name)), 0) << name;
    EXPECT_TRUE(IsZero(ReadAvgRec(PathOf(name), 0, 1))) << name;
    EXPECT_EQ(GetFileInfo(PathOf(name)).Count, -1) << name;
  }
  TempDir dir_;
};

class CounterLog : public LogFile {
 protected:
  void SetUp() override {
    InitStoreIn(dir_.Path());
    CounterBase = 0;
  }
  void TearDown() override { CounterBase = 0; }
};
