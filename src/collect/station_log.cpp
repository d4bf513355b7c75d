/*
 * Stores a station's readings in pairs of month files, where record i of the .dat and seq i of the
 * .seq belong together. Open goes through the pairs once, cuts each back and finds the highest
 * seq. Append then picks the pair by the record's month and, when another or none is open, has
 * OpenPair check and cut it first. count_ is the number of records whole in both open files, the
 * length a failed append is cut back to.
 */
#include "collect/station_log.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/ole_date.h"

namespace {

// Of the seqs, how far back the rising run at the end is looked for: a
// power cut leaves at most a few blocks of zeros behind.
constexpr int64_t kTailCheck = 1024;

std::string Upper(std::string_view s) {
  std::string u(s);
  // toupper is defined only for EOF and the values of unsigned char, so a negative char must be
  // converted first.
  std::transform(u.begin(), u.end(), u.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return u;
}

// "Ions_2026-12.seq"
bool IsMonthSeqName(const std::string& name) {
  static constexpr char kForm[] = "Ions_0000-00.seq";
  // A 0 in the form stands for any digit, every other character for itself; the closing NUL is not
  // counted.
  if (name.size() != sizeof kForm - 1) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(name[i])) != 0;
    if (kForm[i] == '0' ? !digit : name[i] != kForm[i]) return false;
  }
  return true;
}

}  // namespace

std::string StationFolderProblem(std::string_view station) {
  const std::string u = Upper(station);
  // "com1" becomes "COM1" and is refused; "COM10" has five characters and passes.
  const bool numbered = u.size() == 4 && (u.rfind("COM", 0) == 0 || u.rfind("LPT", 0) == 0) &&
                        std::isdigit(static_cast<unsigned char>(u[3])) != 0;
  if (u == "CON" || u == "PRN" || u == "AUX" || u == "NUL" || numbered)
    return "the name of a device on Windows";
  return "";
}

std::string SeriesFolder(const std::string& station, int n) {
  return n == 1 ? station : station + "~" + std::to_string(n);
}

std::string FolderStation(const std::string& folder) {
  // Undoes SeriesFolder: "lab-1~2" gives "lab-1", while "lab-1~", "lab-1~02" and "lab-1~x" give an
  // empty string, as SeriesFolder writes no such number.
  const size_t tilde = folder.find('~');
  if (tilde == std::string::npos) return folder;
  const std::string n = folder.substr(tilde + 1);
  const bool number = !n.empty() && n[0] != '0' && std::all_of(n.begin(), n.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
  return number ? folder.substr(0, tilde) : std::string();
}

std::map<std::string, std::string> ParseStationText(std::string_view text) {
  std::map<std::string, std::string> values;
  for (size_t at = 0; at < text.size();) {
    // A last line without a newline ends at the end of the text. Only the first '=' splits, so
    // "a=b=c" gives "a" the value "b=c"; a line without one is skipped, and a repeated key keeps
    // its last value.
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    const size_t eq = line.find('=');
    if (eq != std::string_view::npos) values[std::string(line.substr(0, eq))] = line.substr(eq + 1);
  }
  return values;
}

std::string MonthLogName(const TIonRec& rec) {
  // The decoded year lies between 100 and 9999, so the name has the length and form that
  // IsMonthSeqName looks for.
  const TDateTimeParts p = DecodeOleDate(rec.Time);
  char name[32];
  std::snprintf(name, sizeof name, "Ions_%04d-%02d", p.Year, p.Month);
  return name;
}

TStationLog::TStationLog(std::string dir) : dir_(std::move(dir)) {}

bool TStationLog::Open(std::optional<int64_t>& last, std::string& why) {
  last.reset();
  std::vector<std::string> names = FileNamesIn(dir_);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (!IsMonthSeqName(name)) continue;
    if (!OpenPair(name.substr(0, name.size() - 4), why)) return false;
    // Nothing means either an empty pair or a failed read, and only why tells them apart; so why
    // must be empty when Open is called.
    const std::optional<int64_t> seq = LastSeqOfPair(why);
    Close();
    if (!why.empty()) return false;
    // The months follow the readings' own times, so the newest month need not hold the highest
    // seq: all are compared.
    if (seq && (!last || *seq > *last)) last = seq;
  }
  return true;
}

std::optional<int64_t> TStationLog::LastSeqOfPair(std::string& why) {
  if (count_ == 0) return std::nullopt;
  int64_t seq = 0;
  if (seq_.ReadAt((count_ - 1) * kSeqSize, &seq, sizeof seq) != kSeqSize) {
    why = "cannot read " + dir_ + month_ + ".seq";
    return std::nullopt;
  }
  return seq;
}

bool TStationLog::OpenPair(const std::string& month, std::string& why) {
  const std::string dat = dir_ + month + ".dat";
  const std::string seq = dir_ + month + ".seq";
  if (!EnsureDirectory(dir_)) {
    why = "cannot make the folder " + NativePath(dir_);
    return false;
  }
  // Records without their seqs are not the collector's: never cut them.
  if (!FileExists(seq) && OpenRegular(dat, TFileAccess::Read).Size() > 0) {
    why = NativePath(dat) + " has no " + month + ".seq beside it; move it away";
    return false;
  }
  // The first round may cut; the second opens the files again and must find both sizes exact, or
  // the pair is refused.
  for (int round = 0; round < 2; ++round) {
    seq_ = OpenForAppend(seq);
    dat_ = OpenForAppend(dat);
    if (!seq_.IsOpen() || !dat_.IsOpen()) {
      why = "cannot open " + NativePath(seq_.IsOpen() ? dat : seq);
      Close();
      return false;
    }
    month_ = month;
    // Only what both files hold whole counts: with 6 records and 44 bytes of seqs, 44 / 8 gives 5,
    // so at most 5 records stay and the .seq is cut to 40 bytes.
    const int64_t datSize = dat_.Size();
    const int64_t seqSize = seq_.Size();
    // A read that fails says nothing of what the files hold: cut nothing.
    const std::optional<int64_t> count =
        datSize < 0 || seqSize < 0 ? std::nullopt
                                   : RisingCount(std::min(datSize / kRecSize, seqSize / kSeqSize));
    if (!count) {
      why = "cannot read " + NativePath(seq) + " (nothing cut)";
      Close();
      return false;
    }
    count_ = *count;
    if (datSize == count_ * kRecSize && seqSize == count_ * kSeqSize) return true;
    // Cut back, then opened again, so that appends go to the new end.
    if (round == 1 || !dat_.Truncate(count_ * kRecSize) || !seq_.Truncate(count_ * kSeqSize)) break;
  }
  why = "cannot cut back " + NativePath(dat) + " and its .seq to their whole records";
  Close();
  return false;
}

std::optional<int64_t> TStationLog::RisingCount(int64_t n) const {
  const int64_t from = std::max<int64_t>(0, n - kTailCheck);
  std::vector<int64_t> tail(static_cast<size_t>(n - from));
  const int64_t bytes = static_cast<int64_t>(tail.size()) * kSeqSize;
  if (seq_.ReadAt(from * kSeqSize, tail.data(), static_cast<size_t>(bytes)) != bytes)
    return std::nullopt;
  // Goes back from the end while the last seq is negative or not above the one before it: of 5, 6,
  // 7, 0, 0 both zeros go and 3 remain. Seqs before the window are counted without being read.
  size_t k = tail.size();
  while (k > 0 && (tail[k - 1] < 0 || (k > 1 && tail[k - 1] <= tail[k - 2]))) --k;
  return from + static_cast<int64_t>(k);
}

bool TStationLog::Append(int64_t seq, const TIonRec& rec, std::string& why) {
  const std::string month = MonthLogName(rec);
  if (!IsOpen() || month != month_) {
    Close();
    if (!OpenPair(month, why)) return false;
  }
  if (dat_.WriteAll(&rec, sizeof rec) && seq_.WriteAll(&seq, sizeof seq)) {
    // Counted only when both writes succeed, so count_ never includes half a pair.
    ++count_;
    return true;
  }
  why = "cannot write " + NativePath(dir_ + month + ".dat") + " or its .seq (is the disk full?)";
  // Takes off whatever part of the record or seq was written. Closing makes the next Append
  // measure the files anew through OpenPair, whether or not these cuts worked.
  dat_.Truncate(count_ * kRecSize);
  seq_.Truncate(count_ * kSeqSize);
  Close();
  return false;
}

void TStationLog::Close() {
  dat_ = TFile();
  seq_ = TFile();
  month_.clear();
  count_ = 0;
}

void TStationLog::AddOpenFiles(std::vector<const TFile*>& files) const {
  if (!IsOpen()) return;
  files.push_back(&dat_);
  files.push_back(&seq_);
}
