// Averaged reads of one log file, served from one open file and a chunk of
// records read ahead, with exactly the results of ReadAvgRec: a redraw or an
// export asks for thousands of neighbouring records, and opening the file
// for each of them would cost far more than the reads themselves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"
#include "store/ion_rec.h"

class TRecReader {
 public:
  explicit TRecReader(const std::string& path);

  // As ReadAvgRec (path, index, n).
  TIonRec ReadAvgRec(int32_t index, int32_t n);

 private:
  void Fill(int64_t index, int32_t n);

  TFile file_;
  std::vector<TIonRec> chunk_;
  int64_t chunkStart_ = 0;
  int64_t chunkCount_ = 0;
  bool chunkAtEnd_ = false;  // the file ends where the chunk ends
};
