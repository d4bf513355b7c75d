/*
 * Maps each record of the reading log to a publishing seq and keeps that mapping, with the
 * acknowledged and reserved seqs, in a small text mark beside the log. Open comes first: it loads
 * the mark, recognises the log by the hex of its first record and writes the result back. A sender
 * then takes records from Read, calls Commit before a seq goes out and SetAcked once it is
 * acknowledged. A trim calls NoteTrim before it changes the log. The methods share mark_, which
 * Write replaces only after the file has been written; SetAcked alone raises it in memory first.
 */
#include "net/outbox.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <sstream>

#include "net/payload.h"
#include "platform/files.h"

namespace {

constexpr char kMagic[] = "velm-seq 1";
// Seqs reserved at a time, so the mark is written about once per this many
// readings sent.
constexpr int64_t kReserveChunk = 10000;
constexpr auto kAckedEvery = std::chrono::seconds(5);
// 1 MiB. A larger file reads as empty text, which ParseMark refuses.
constexpr int64_t kMaxMarkSize = 1 << 20;

// The whole text must be one number: an empty word, "12x", "+5" and values beyond 64 bits all give
// nullopt, while "-5" is accepted.
std::optional<int64_t> Number(std::string_view text) {
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<int64_t> Count(std::string_view text) {
  const std::optional<int64_t> v = Number(text);
  return v && *v >= 0 ? v : std::nullopt;
}

// Lower case only, as RecHex writes it: Resolve compares the texts, so upper-case digits for the
// same bytes would not match.
bool ValidHex(std::string_view h) {
  return h.size() == 2 * sizeof(TIonRec) &&
         h.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// What a trim names its archives: a plain file name in DATA.
bool ValidArchiveName(std::string_view n) {
  // More than four characters, so ".dat" alone fails. Read appends the name to dataDir_, hence no
  // separators, colon or leading dot. Bytes above 127 are negative where char is signed, and the c
  // >= 0 test lets them through.
  return n.size() > 4 && n.size() < 200 && n.substr(n.size() - 4) == ".dat" && n[0] != '.' &&
         n.find_first_of("/\\:") == std::string_view::npos &&
         std::none_of(n.begin(), n.end(), [](char c) { return c >= 0 && c < ' '; });
}

// Runs of spaces give no empty words. The words are views into line, so its text must outlive
// them.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  for (size_t at = 0; at < line.size();) {
    const size_t end = std::min(line.find(' ', at), line.size());
    if (end > at) words.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

// Fills m as it goes, so after false m may be half changed and must be dropped, as ParseMark does.
// A repeated line overrides the earlier one, except that archive lines add up.
bool ParseLine(const std::vector<std::string_view>& w, TOutboxMark& m) {
  const auto hex = [](std::string_view h, std::string& out) {
    if (h == "-") {
      out.clear();
      return true;
    }
    out = h;
    return ValidHex(h);
  };
  if (w.size() == 2 && w[0] == "series") {
    m.Series = w[1];
    return ValidSeries(w[1]);
  }
  // Seqs of a series' history are below 0; counts never are.
  const std::optional<int64_t> seq = w.size() > 1 ? Number(w[1]) : std::nullopt;
  // Every line other than series carries a number as its second word.
  if (!seq) return false;
  if (w[0] == "origin" && w.size() == 3) {
    m.Origin = *seq;
    return hex(w[2], m.FirstRec);
  }
  if (w[0] == "prev" && w.size() == 3) {
    m.PrevOrigin = *seq;
    return hex(w[2], m.PrevFirstRec);
  }
  if (w.size() == 2 && (w[0] == "acked" || w[0] == "reserved")) {
    (w[0] == "acked" ? m.Acked : m.Reserved) = *seq;
    return *seq >= 0;
  }
  const std::optional<int64_t> count = w.size() == 4 ? Count(w[2]) : std::nullopt;
  // count is set only for four words, so w[3] is not touched on a shorter line.
  if (w[0] != "archive" || !count || !ValidArchiveName(w[3])) return false;
  m.Archives.push_back({*seq, *count, std::string(w[3])});
  return true;
}

// Empty text stands for every failure: not opened, too large or read short. Open then reports the
// mark as damaged.
std::string ReadText(const std::string& path) {
  const TFile f = OpenRegular(path, TFileAccess::Read);
  const int64_t size = f.IsOpen() ? f.Size() : -1;
  if (size < 0 || size > kMaxMarkSize) return {};
  std::string text(static_cast<size_t>(size), '\0');
  return f.ReadAt(0, text.data(), text.size()) == size ? text : std::string();
}

}  // namespace

// The record's bytes in memory order, high digit first, so 0x3f becomes "3f". A change to the
// layout of TIonRec would make stored marks stop matching their log.
std::string RecHex(const TIonRec& rec) {
  static constexpr char kDigits[] = "0123456789abcdef";
  unsigned char bytes[sizeof rec];
  std::memcpy(bytes, &rec, sizeof rec);
  std::string hex;
  for (const unsigned char b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

std::string MarkText(const TOutboxMark& m) {
  const auto hex = [](const std::string& h) { return h.empty() ? std::string("-") : h; };
  std::ostringstream out;
  out << kMagic << "\n";
  // Left out when empty, since ParseLine refuses a series line without a value.
  if (!m.Series.empty()) out << "series " << m.Series << "\n";
  out << "origin " << m.Origin << " " << hex(m.FirstRec) << "\n";
  if (m.PrevOrigin) out << "prev " << *m.PrevOrigin << " " << hex(m.PrevFirstRec) << "\n";
  out << "acked " << m.Acked << "\nreserved " << m.Reserved << "\n";
  for (const TArchiveSpan& a : m.Archives)
    out << "archive " << a.Seq << " " << a.Count << " " << a.Name << "\n";
  return out.str();
}

// One line that cannot be parsed refuses the whole mark, so a half-understood one is never used.
// Blank lines after the first are skipped, and the last line may lack its newline.
std::optional<TOutboxMark> ParseMark(std::string_view text) {
  TOutboxMark m;
  bool first = true;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (first) {
      if (line != kMagic) return std::nullopt;
      first = false;
    } else if (!line.empty() && !ParseLine(Words(line), m)) {
      return std::nullopt;
    }
  }
  if (first) return std::nullopt;
  // Stable: a mark written again lists its archives as it read them.
  std::stable_sort(m.Archives.begin(), m.Archives.end(),
                   [](const TArchiveSpan& a, const TArchiveSpan& b) { return a.Seq < b.Seq; });
  return m;
}

TOutbox::TOutbox(std::string dataDir)
    : dataDir_(std::move(dataDir)),
      logPath_(dataDir_ + "/Ions.dat"),
      markPath_(dataDir_ + "/" + kMarkFileName) {}

// Taken from the file size at each call, so newly logged records count at once. A partly written
// last record is rounded away, and a missing log counts as 0.
int64_t TOutbox::LogCount() const {
  const TFile f = OpenRegular(logPath_, TFileAccess::Read);
  const int64_t size = f.IsOpen() ? f.Size() : 0;
  return std::max<int64_t>(size, 0) / kRecSize;
}

std::optional<TIonRec> TOutbox::FirstLogRec() const {
  TIonRec rec;
  const TFile f = OpenRegular(logPath_, TFileAccess::Read);
  if (!f.IsOpen() || f.ReadAt(0, &rec, sizeof rec) != kRecSize) return std::nullopt;
  return rec;
}

TOutboxOpen TOutbox::Open() {
  problem_.clear();
  if (!FileExists(markPath_)) {
    StartSeries();
  } else if (const std::optional<TOutboxMark> mark = ParseMark(ReadText(markPath_))) {
    mark_ = *mark;
    Resolve();
  } else {
    problem_ = NativePath(markPath_) + " is damaged";
    return TOutboxOpen::Damaged;
  }
  // Written even when nothing changed: this settles what Resolve decided and shows whether the
  // mark can be written at all.
  return Write(mark_) ? TOutboxOpen::Ready : TOutboxOpen::Unwritable;
}

// Publishing begins with the next reading, not with the log's history.
void TOutbox::StartSeries() {
  // The old acknowledgements, reservation and archives go with the old series. With 500 records
  // logged, Origin is -500, the last of them has seq -1 and the next one gets 0. FirstRec stays
  // empty for Write to fill.
  mark_ = TOutboxMark{};
  mark_.Series = NewSeries();
  mark_.Origin = -LogCount();
}

// The log the mark speaks of, or the one before a trim that did not land.
// Any other log (replaced or removed by hand), or one that lost readings
// already acknowledged, starts a new series: the old seqs may name other
// readings at the consumers.
void TOutbox::Resolve() {
  const std::optional<TIonRec> first = FirstLogRec();
  const std::string hex = first ? RecHex(*first) : "";
  // An empty FirstRec means the log had no record when the mark was written, so whatever comes
  // first now belongs to it.
  const bool same = mark_.FirstRec.empty() || (first && hex == mark_.FirstRec);
  if (!same && first && mark_.PrevOrigin && hex == mark_.PrevFirstRec) {
    // A trim that cut 400 records had raised Origin from 1000 to 1400, but the log still starts
    // with the old record, so 1000 holds again. The archives noted for it stay listed, yet Read
    // takes seqs from Origin on out of the log.
    mark_.Origin = *mark_.PrevOrigin;
    mark_.FirstRec = hex;
  } else if (!same) {
    StartSeries();
    return;
  }
  mark_.PrevOrigin.reset();
  mark_.PrevFirstRec.clear();
  // Needs the Origin settled above. With Origin 400, 450 records and Acked 900, the next seq would
  // be 850, one that was already acknowledged for another reading.
  if (NextSeq() < mark_.Acked) {
    StartSeries();
  } else if (mark_.Series.empty()) {
    // A mark of an older version: the same seqs, now with a series.
    mark_.Series = NewSeries();
  }
}

bool TOutbox::Write(const TOutboxMark& mark) {
  TOutboxMark written = mark;
  if (written.FirstRec.empty()) {
    // The first write after an empty log got its first record ties the mark to that record.
    if (const std::optional<TIonRec> first = FirstLogRec()) written.FirstRec = RecHex(*first);
  }
  const std::string text = MarkText(written);
  const bool ok = WriteFileInOneStep(markPath_, markPath_ + ".tmp", 0644, [&](const TFile& f) {
    return f.WriteAll(text.data(), text.size());
  });
  // Set on failure too, so SetAcked retries a failing disk once per kAckedEvery and not at each
  // acknowledgement.
  lastWrite_ = std::chrono::steady_clock::now();
  if (ok) {
    // Only what is on disk counts: a reservation that failed to land was
    // never made.
    mark_ = std::move(written);
    dirty_ = false;
  } else {
    problem_ = "cannot write " + NativePath(markPath_);
  }
  return ok;
}

int64_t TOutbox::NextSeq() const {
  return mark_.Origin + LogCount();
}

std::optional<int64_t> TOutbox::SeqOfNewest(const TIonRec& rec) const {
  const int64_t count = LogCount();
  TIonRec last;
  const TFile f = OpenRegular(logPath_, TFileAccess::Read);
  // count was taken before the read, so the record compared is the one whose seq is returned, even
  // if the log grows in between.
  if (count == 0 || f.ReadAt((count - 1) * kRecSize, &last, sizeof last) != kRecSize ||
      std::memcmp(&last, &rec, sizeof rec) != 0)
    return std::nullopt;
  return mark_.Origin + count - 1;
}

// index and spanEnd count records within the file, spanEnd being one past the last. Index 95 of
// 100 with max 20 reads 5.
TOutboxRead TOutbox::ReadFile(const std::string& path, int64_t index, int64_t spanEnd, int64_t seq,
                              size_t max) const {
  TOutboxRead r{seq, {}};
  const int64_t n = std::min<int64_t>(static_cast<int64_t>(max), spanEnd - index);
  const TFile f = OpenRegular(path, TFileAccess::Read);
  if (n <= 0 || !f.IsOpen()) return r;
  r.Recs.resize(static_cast<size_t>(n));
  const int64_t bytes = f.ReadAt(index * kRecSize, r.Recs.data(), r.Recs.size() * sizeof(TIonRec));
  // A failed read leaves no records, a short one only the whole records it delivered.
  r.Recs.resize(static_cast<size_t>(std::max<int64_t>(bytes, 0) / kRecSize));
  return r;
}

int64_t TOutbox::FirstHeld() const {
  // ParseMark sorts the spans by Seq, so the front one starts lowest. Whether its file still
  // exists is not checked.
  return mark_.Archives.empty() ? mark_.Origin : std::min(mark_.Archives.front().Seq, mark_.Origin);
}

// One call reads from one file only. With an archive of seqs 0 to 99 and seq 95 asked for, at most
// 5 records come back, and the caller goes on from 100.
TOutboxRead TOutbox::Read(int64_t seq, size_t max) const {
  for (const TArchiveSpan& a : mark_.Archives) {
    if (seq >= mark_.Origin) break;
    const int64_t end = a.Seq + a.Count;
    if (seq >= end) continue;
    // Readings before an archive that is still listed are gone.
    seq = std::max(seq, a.Seq);
    TOutboxRead r = ReadFile(dataDir_ + "/" + a.Name, seq - a.Seq, a.Count, seq, max);
    if (!r.Recs.empty()) return r;
    // The archive gave nothing, so its remaining seqs are skipped and the search goes on after it.
    seq = end;
  }
  seq = std::max(seq, mark_.Origin);
  return ReadFile(logPath_, seq - mark_.Origin, LogCount(), seq, max);
}

void TOutbox::SetAcked(int64_t seq) {
  // Acked never moves back within a series.
  if (seq <= mark_.Acked) return;
  mark_.Acked = seq;
  dirty_ = true;
  // No timer runs here: an acknowledgement 3 seconds after the last write only sets dirty_ and
  // waits for a later write or Flush.
  if (std::chrono::steady_clock::now() - lastWrite_ >= kAckedEvery) Write(mark_);
}

bool TOutbox::Commit(int64_t seq) {
  // The sync comes first, so a reading that could not be put on the disk reserves nothing.
  return MakeDurable(seq) && Reserve(seq);
}

// One sync covers every record logged so far, so a backlog costs one per
// read-ahead and a live reading one each.
bool TOutbox::MakeDurable(int64_t seq) {
  if (seq < durable_) return true;
  // Counted before the flush: a record appended during it may have missed it. If this gives 520,
  // seqs up to 519 need no further sync.
  const int64_t logged = NextSeq();
  const TFile f = OpenRegular(logPath_, TFileAccess::Append);
  if (seq >= logged || !f.IsOpen() || !f.Flush()) {
    problem_ = "cannot put " + NativePath(logPath_) + " on the disk";
    return false;
  }
  durable_ = logged;
  return true;
}

// Seq 0 raises Reserved from 0 to 10000, and the next write comes at seq 10000. Seqs of the
// history are below 0 and pass at once. The copy keeps mark_ unchanged if the write fails.
bool TOutbox::Reserve(int64_t seq) {
  if (seq < mark_.Reserved) return true;
  TOutboxMark raised = mark_;
  raised.Reserved = seq + kReserveChunk;
  return Write(raised);
}

void TOutbox::Flush() {
  if (dirty_) Write(mark_);
}

// Must run while the log is still untrimmed. With Origin 1000 and archives of 300 and 100 records,
// the spans start at 1000 and 1300 and, with 400 records cut, Origin becomes 1400.
bool TOutbox::NoteTrim(const TCounterTrim& trim) {
  TOutboxMark m = mark_;
  int64_t seq = m.Origin;
  // Not a structured binding: clang 14, which builds the fuzz targets,
  // cannot capture one in a lambda.
  for (const std::pair<std::string, int64_t>& archive : trim.Archives) {
    const bool known = std::any_of(m.Archives.begin(), m.Archives.end(),
                                   [&](const TArchiveSpan& a) { return a.Name == archive.first; });
    // An archive already listed, as when a trim is repeated, is not added twice, but its records
    // still advance seq.
    if (!known) m.Archives.push_back({seq, archive.second, archive.first});
    seq += archive.second;
  }
  // Both logs are described, the present one by FirstCut and the coming one by FirstKept, so
  // Resolve can tell after a crash which of them is there.
  m.PrevOrigin = m.Origin;
  m.PrevFirstRec = RecHex(trim.FirstCut);
  m.Origin += trim.CutRecords;
  m.FirstRec = RecHex(trim.FirstKept);
  return Write(m);
}

bool OutboxBeforeTrim(const std::string& dataDir, const TCounterTrim& trim) {
  if (!FileExists(dataDir + "/" + kMarkFileName)) return true;
  TOutbox outbox(dataDir);
  switch (outbox.Open()) {
    case TOutboxOpen::Ready:
      return outbox.NoteTrim(trim);
    case TOutboxOpen::Damaged:
      // A damaged mark stops publishing, not the trim.
      return true;
    case TOutboxOpen::Unwritable:
      // Trimming now would leave the old Origin on disk for a log that starts later, so the trim
      // is refused.
      break;
  }
  return false;
}
