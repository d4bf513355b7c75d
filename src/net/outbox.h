// The counter log as the outbox of publishing. The log is the only copy of
// the readings; beside it, DATA/Ions.seq keeps the series, the seq of the
// log's first record, the archives the start-up trims moved readings into,
// and how far the broker has acknowledged them. A reading's seq is its
// index in the log plus that origin, so seq grows by one per reading across
// restarts, crashes and trims. When that cannot be sure to hold, a new
// series starts: the readings already logged are its history (seqs below
// 0), the next one logged gets seq 0.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/ion_rec.h"
#include "store/store.h"

struct TArchiveSpan {
  int64_t Seq = 0;  // of its first record
  int64_t Count = 0;
  std::string Name;  // file name in DATA
};

struct TOutboxMark {
  std::string Series;    // empty in a mark of an older version
  int64_t Origin = 0;    // seq of the log's record 0
  std::string FirstRec;  // that record's bytes in hex; empty: the log was empty
  // The log before a trim that was about to replace it; the trim may not
  // have landed.
  std::optional<int64_t> PrevOrigin;
  std::string PrevFirstRec;
  int64_t Acked = 0;     // every reading below this seq is acknowledged
  int64_t Reserved = 0;  // no seq from here on was ever handed to the broker
  std::vector<TArchiveSpan> Archives;
};

std::string MarkText(const TOutboxMark& m);
std::optional<TOutboxMark> ParseMark(std::string_view text);
std::string RecHex(const TIonRec& rec);

constexpr char kMarkFileName[] = "Ions.seq";

// Records read from the outbox: the seq of the first, and the records; a
// seq past what was asked when readings in between are gone (an archive
// removed), and no records when there is nothing more.
struct TOutboxRead {
  int64_t Seq = 0;
  std::vector<TIonRec> Recs;
};

enum class TOutboxOpen { Ready, Damaged, Unwritable };

class TOutbox {
 public:
  // dataDir holds the counter log Ions.dat.
  explicit TOutbox(std::string dataDir);

  // Loads the mark and matches it to the log; a first one starts after the
  // log's last reading. Problem says why when it is not ready.
  TOutboxOpen Open();
  const std::string& Problem() const { return problem_; }

  const std::string& Series() const { return mark_.Series; }
  // The seq the next reading logged will get.
  int64_t NextSeq() const;
  int64_t Acked() const { return mark_.Acked; }
  // The lowest seq the archives and the log hold; below 0 for the history
  // logged before the series began.
  int64_t FirstHeld() const;
  // The seq of the newest record, when the log's last record is rec.
  std::optional<int64_t> SeqOfNewest(const TIonRec& rec) const;
  // Up to max records from seq on, from the log or the archive that holds them.
  TOutboxRead Read(int64_t seq, size_t max) const;
  // Everything below seq is acknowledged; kept on disk within seconds.
  void SetAcked(int64_t seq);
  // Before seq is handed to the broker: its reading must be on the disk, so
  // that a power cut cannot take it from the log, and the mark must say it
  // may have been sent, so that seq never repeats; false when either fails.
  bool Commit(int64_t seq);
  // Writes the acknowledged seq now when it changed.
  void Flush();
  // The start-up trim is about to move the log's first records into
  // archives; false when the mark cannot say so.
  bool NoteTrim(const TCounterTrim& trim);

 private:
  int64_t LogCount() const;
  std::optional<TIonRec> FirstLogRec() const;
  void StartSeries();
  void Resolve();
  bool MakeDurable(int64_t seq);
  bool Reserve(int64_t seq);
  bool Write(const TOutboxMark& mark);
  TOutboxRead ReadFile(const std::string& path, int64_t index, int64_t spanEnd, int64_t seq,
                       size_t max) const;

  std::string dataDir_;
  std::string logPath_;
  std::string markPath_;
  TOutboxMark mark_;
  // Seqs below this are on the disk in the log or an archive.
  int64_t durable_ = INT64_MIN;
  bool dirty_ = false;
  std::chrono::steady_clock::time_point lastWrite_;
  std::string problem_;
};

// The start-up trim's step in the outbox of dataDir: the cut records'
// seqs go with them into their archives. Nothing to do when publishing
// was never set up; false when the mark cannot be written, so the log
// stays as it is.
bool OutboxBeforeTrim(const std::string& dataDir, const TCounterTrim& trim);
