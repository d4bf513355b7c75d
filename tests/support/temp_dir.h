// A fresh folder per test, removed with everything in it afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/ion_rec.h"

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // The folder, ending in '/'.
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

void WriteBytes(const std::string& path, const std::string& bytes);
std::string ReadBytes(const std::string& path);
void WriteRecs(const std::string& path, const std::vector<TIonRec>& recs);
int64_t SizeOf(const std::string& path);
// Record i of a synthetic log: Plus = i, Minus = i % 1000, Time = 40000 + i / 86400.
TIonRec SyntheticRec(int32_t i);
// A log of n synthetic records followed by extra zero bytes.
void WriteSyntheticLog(const std::string& path, int32_t n, int extraBytes = 0);
