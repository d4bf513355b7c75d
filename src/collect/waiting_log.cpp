/*
 * Keeps a queue of readings on disk: Append adds at the end, Front gives the oldest and Pop moves
 * past it. count_ and front_ are positions in the files; seqs_ and recs_ hold a block that Fill
 * read ahead, with at_ as the front's place in it. Pop moves only these positions, so readings
 * already taken stay in the files until the last one is, and Open needs the next seq due to tell
 * them apart.
 */
#include "collect/waiting_log.h"

#include <algorithm>

#include "collect/station_log.h"

namespace {

// Records read ahead at a time.
constexpr int64_t kChunk = 1024;

}  // namespace

TWaitingLog::TWaitingLog(std::string dir) : dir_(std::move(dir)) {}

bool TWaitingLog::OpenFiles(std::string& why) {
  // A failed opening closes both files, so an open dat_ means that seq_ is open too.
  if (dat_.IsOpen()) return true;
  seq_ = OpenForAppend(dir_ + "waiting.seq");
  dat_ = OpenForAppend(dir_ + "waiting.dat");
  if (seq_.IsOpen() && dat_.IsOpen()) return true;
  why = "cannot open " + NativePath(dir_ + (seq_.IsOpen() ? "waiting.dat" : "waiting.seq"));
  Close();
  return false;
}

bool TWaitingLog::Open(int64_t next, std::string& why) {
  count_ = front_ = 0;
  last_ = -1;
  seqs_.clear();
  recs_.clear();
  at_ = 0;
  if (!FileExists(dir_ + "waiting.seq") && !FileExists(dir_ + "waiting.dat")) return true;
  if (!OpenFiles(why)) return false;
  const int64_t n = std::min(dat_.Size() / kRecSize, seq_.Size() / kSeqSize);
  // A reading cut short by an end in the middle of an append was never
  // acknowledged: the broker brings it again.
  if ((dat_.Size() != n * kRecSize && !dat_.Truncate(n * kRecSize)) ||
      (seq_.Size() != n * kSeqSize && !seq_.Truncate(n * kSeqSize))) {
    why = "cannot cut back " + NativePath(dir_ + "waiting.dat") + " to whole records";
    return false;
  }
  // Only a rising run is kept, so a torn tail ends the readings taken.
  std::vector<int64_t> seqs;
  // Goes on only while every seq so far was taken: if the run ends at 1500, count_ no longer
  // equals i at 2048 and the loop stops.
  for (int64_t i = 0; i < n && count_ == i; i += kChunk) {
    seqs.resize(static_cast<size_t>(std::min(kChunk, n - i)));
    const int64_t bytes = static_cast<int64_t>(seqs.size()) * kSeqSize;
    if (seq_.ReadAt(i * kSeqSize, seqs.data(), static_cast<size_t>(bytes)) != bytes) {
      why = "cannot read " + NativePath(dir_ + "waiting.seq");
      return false;
    }
    for (const int64_t seq : seqs) {
      if (seq <= last_) break;
      // Seqs below next were taken before the end. As the run rises they all stand in front: with
      // next 10 and seqs 8, 9, 12, front_ becomes 2 and one reading waits.
      if (seq < next) front_ = count_ + 1;
      last_ = seq;
      ++count_;
    }
  }
  if (count_ < n && (!dat_.Truncate(count_ * kRecSize) || !seq_.Truncate(count_ * kSeqSize))) {
    why = "cannot cut back " + NativePath(dir_ + "waiting.dat") + " to its rising seqs";
    return false;
  }
  if (Count() == 0) Empty();
  return true;
}

bool TWaitingLog::Append(int64_t seq, const TIonRec& rec, std::string& why) {
  if (!EnsureDirectory(dir_)) {
    why = "cannot make the folder " + NativePath(dir_);
    return false;
  }
  if (!OpenFiles(why)) return false;
  if (dat_.WriteAll(&rec, sizeof rec) && seq_.WriteAll(&seq, sizeof seq)) {
    // The block read ahead is left alone; Fill reaches the new record by its place in the files. A
    // seq not above last_ would break the rising run, and the next Open would cut it off.
    ++count_;
    last_ = seq;
    return true;
  }
  why = "cannot write " + NativePath(dir_ + "waiting.dat") + " or its .seq (is the disk full?)";
  dat_.Truncate(count_ * kRecSize);
  seq_.Truncate(count_ * kSeqSize);
  Close();
  return false;
}

bool TWaitingLog::Fill(std::string& why) {
  if (!OpenFiles(why)) return false;
  const int64_t n = std::min(kChunk, Count());
  seqs_.resize(static_cast<size_t>(n));
  recs_.resize(static_cast<size_t>(n));
  const int64_t seqBytes = n * kSeqSize;
  const int64_t recBytes = n * kRecSize;
  if (seq_.ReadAt(front_ * kSeqSize, seqs_.data(), static_cast<size_t>(seqBytes)) != seqBytes ||
      dat_.ReadAt(front_ * kRecSize, recs_.data(), static_cast<size_t>(recBytes)) != recBytes) {
    why = "cannot read " + NativePath(dir_ + "waiting.dat") + " or its .seq";
    // An empty block makes the next Front read again instead of giving out half-read data.
    seqs_.clear();
    recs_.clear();
    return false;
  }
  at_ = 0;
  return true;
}

std::optional<std::pair<int64_t, TIonRec>> TWaitingLog::Front(std::string& why) {
  // why is left untouched here, so an empty queue differs from a failed read only by why.
  if (Count() == 0) return std::nullopt;
  if (at_ >= seqs_.size() && !Fill(why)) return std::nullopt;
  return std::pair(seqs_[at_], recs_[at_]);
}

void TWaitingLog::Pop() {
  // Call only while a reading waits; otherwise front_ would pass count_ and Count() turn negative.
  ++front_;
  ++at_;
  if (Count() == 0) Empty();
}

void TWaitingLog::Empty() {
  std::string why;
  if (OpenFiles(why) && dat_.Truncate(0) && seq_.Truncate(0)) {
    // Reset only once both files are cut, so that the next Append starts at index 0 and any seq
    // from 0 on is above last_.
    count_ = front_ = 0;
    last_ = -1;
  }
  seqs_ = {};
  recs_ = {};
  at_ = 0;
  Close();
}

void TWaitingLog::Close() {
  dat_ = TFile();
  seq_ = TFile();
}

void TWaitingLog::AddOpenFiles(std::vector<const TFile*>& files) const {
  if (!dat_.IsOpen()) return;
  files.push_back(&dat_);
  files.push_back(&seq_);
}
