// A fresh program folder per test, synthetic counter logs in its DATA
// folder, and the archives a trim leaves there.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "store/ion_rec.h"
#include "store/store.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

inline std::string SyntheticBytes(int32_t from, int32_t to) {
  std::string bytes;
  bytes.reserve(size_t(to - from) * sizeof(TIonRec));
  for (int32_t i = from; i < to; ++i) {
    const TIonRec r = SyntheticRec(i);
    bytes.append(reinterpret_cast<const char*>(&r), sizeof r);
  }
  return bytes;
}

// Plus of the first record in a log's bytes, -1 for none.
inline int32_t FirstPlus(const std::string& bytes) {
  TIonRec r{0.0, -1, 0};
  if (bytes.size() >= sizeof r) std::memcpy(&r, bytes.data(), sizeof r);
  return r.Plus;
}

inline bool RenamesTheLog(const char* to) {
  return std::string_view(to).ends_with("/DATA/Ions.dat");
}

inline int FailLogRename(const char* from, const char* to) {
  return RenamesTheLog(to) ? -1 : RenameOver(from, to);
}

class Store : public ::testing::Test {
 protected:
  void SetUp() override { Cfg = TCfgRec{}; }
  void TearDown() override {
    Cfg = TCfgRec{};
    RenameFile = RenameOver;
  }
  std::string Data() const { return dir_.Path() + "DATA/"; }
  std::string Log() const { return Data() + "Ions.dat"; }
  // A fresh DATA folder holding a synthetic log.
  void MakeLog(int32_t records, int extraBytes = 0) {
    fs::remove_all(Data());
    fs::create_directory(Data());
    WriteSyntheticLog(Log(), records, extraBytes);
  }
  void AppendToLog(int32_t from, int32_t to) {
    std::ofstream(Log(), std::ios::binary | std::ios::app) << SyntheticBytes(from, to);
  }
  // Names of the archive logs in DATA, in order.
  std::vector<std::string> Archives() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Data())) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("Ions_")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // The synthetic records 0 to total - 1 are each held exactly once, in
  // order, by the archives and the log together.
  void ExpectEachRecordOnce(int32_t total) const {
    std::vector<std::string> parts;
    for (const auto& name : Archives()) parts.push_back(ReadBytes(Data() + name));
    const std::string log = ReadBytes(Log());
    parts.push_back(log.substr(0, log.size() / 16 * 16));
    std::sort(parts.begin(), parts.end(), [](const std::string& a, const std::string& b) {
      return FirstPlus(a) < FirstPlus(b);
    });
    std::string all;
    for (const auto& p : parts) all += p;
    EXPECT_EQ(all.size(), size_t(total) * 16);
    EXPECT_TRUE(all == SyntheticBytes(0, total));
  }
  // The settings saved with PortNum 3, then PortNum 4 in memory only; the
  // file's bytes.
  std::string SavedThenChangedSettings() {
    InitStoreIn(dir_.Path());
    Cfg.PortNum = 3;
    SaveCfg();
    const std::string saved = ReadBytes(CfgFile);
    EXPECT_EQ(saved.size(), 68u);
    Cfg.PortNum = 4;
    return saved;
  }
  // A save that did not finish left the settings file as it was.
  void ExpectSettingsFile(const std::string& saved) const {
    EXPECT_EQ(ReadBytes(CfgFile), saved);
    EXPECT_FALSE(fs::exists(dir_.Path() + "velm.tmp"));
  }
  TempDir dir_;
};

constexpr const char* kFirstArchive = "Ions_2009-07-06_2009-07-08.dat";
