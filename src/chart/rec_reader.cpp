/*
 * Answers averaged reads from a chunk of records in memory; ReadAvgRec checks whether the chunk
 * covers the request and has Fill replace it when it does not.
 */
#include "chart/rec_reader.h"

#include <fcntl.h>

#include <algorithm>

namespace {

constexpr int32_t kChunkLen = kRecBufLen;

}  // namespace

TRecReader::TRecReader(const std::string& path) : file_(OpenRegular(path, TFileAccess::Read)) {}

void TRecReader::Fill(int64_t index, int32_t n) {
  chunk_.resize(static_cast<size_t>(std::max(n, kChunkLen)));
  const int64_t bytes = file_.ReadAt(index * kRecSize, chunk_.data(), chunk_.size() * kRecSize);
  chunkStart_ = index;
  chunkCount_ = bytes > 0 ? bytes / kRecSize : 0;
  chunkAtEnd_ = chunkCount_ < static_cast<int64_t>(chunk_.size());
}

TIonRec TRecReader::ReadAvgRec(int32_t index, int32_t n) {
  if (index < 0 || n <= 0 || !file_.IsOpen()) return TIonRec{};
  n = std::min(n, kRecBufLen);
  const int64_t end = int64_t{index} + n;
  const int64_t chunkEnd = chunkStart_ + chunkCount_;
  const bool cached = index >= chunkStart_ && (end <= chunkEnd || chunkAtEnd_);
  if (!cached) Fill(index, n);
  // Near the end only the records that exist count: with 10 in the file, index 8 and n 5 average
  // the last two.
  const int64_t k = std::clamp<int64_t>(chunkStart_ + chunkCount_ - index, 0, n);
  if (k == 0) return TIonRec{};
  return AverageRecs(chunk_.data() + (index - chunkStart_), static_cast<int32_t>(k));
}
