#include "chart/selection_export.h"

#include <utility>

#include "chart/gr_types.h"
#include "chart/rec_reader.h"
#include "common/checked.h"
#include "common/messages.h"
#include "platform/files.h"
#include "store/ion_rec.h"
#include "store/store.h"

namespace {

constexpr char kCantWrite[] = "Can''t write file";

bool Exists(const std::string& path) {
  return FileExists(path) || DirectoryExists(path);
}

// Existing files are the same by device and inode, however the paths spell
// them; a file still to be created by its absolute, normal path.
bool SameTarget(const std::string& a, const std::string& b) {
  if (Exists(a) && Exists(b)) return SameFile(a, b);
  return SamePathName(a, b);
}

std::string FileMessage(const std::string& path, const char* what) {
  return "File " + ExtractFileName(path) + " " + what;
}

// Appends the text line of a record. The clamps keep the text free of
// negative and infinite values; the log copy keeps the record as read. The
// ratio comes first, so that a run error leaves no part of a line.
void AppendTextLine(std::string& out, const TIonRec& rec, TDateTimeTexts& dates,
                    const TFormatSettings& fs) {
  const auto [p, m] = TextValues(rec);
  const double ratio = CheckedMul(p, 100) / static_cast<double>(m);
  dates.AppendTo(out, rec.Time);
  out += '\t';
  AppendFloatToStrFixed2(out, p / 100.0, fs);
  out += '\t';
  AppendFloatToStrFixed2(out, m / 100.0, fs);
  out += '\t';
  AppendFloatToStrFixed2(out, ratio, fs);
  out += '\n';
}

// Gathers the bytes for one target and writes them in large pieces, the
// rest when it goes out of scope, also when the export stops with a run
// error. Write errors go unnoticed, as with unbuffered writes.
class TBufferedTarget {
 public:
  explicit TBufferedTarget(const TFile& file) : file_(file) { buf_.reserve(2 * kExportBufSize); }
  ~TBufferedTarget() { Flush(); }
  TBufferedTarget(const TBufferedTarget&) = delete;
  TBufferedTarget& operator=(const TBufferedTarget&) = delete;

  // The bytes gathered so far, to append to; written out first once they
  // fill the buffer size.
  std::string& Buffer() {
    if (buf_.size() >= kExportBufSize) Flush();
    return buf_;
  }

 private:
  void Flush() {
    file_.WriteAll(buf_.data(), buf_.size());
    buf_.clear();
  }

  const TFile& file_;
  std::string buf_;
};

}  // namespace

void ExportSelection(const TFormatSettings& fs) {
  const TGrField& f = *Field;
  const int32_t first = f.FromFile ? f.WinStart : CheckedAdd(f.WinStart, CounterBase);
  const int32_t last = CheckedSub(CheckedAdd(first, f.WinCount), 1);
  if (SameFile(SelFile, InputFile) || SameFile(TxtFile, InputFile)) {
    ShowMessage(kCantWrite);
    return;
  }
  const TFile sel = CreateRegular(SelFile);
  const TFile txt = CreateRegular(TxtFile);
  if (!sel.IsOpen() || !txt.IsOpen()) {
    ShowMessage(kCantWrite);
    return;
  }
  TRecReader input(InputFile);
  TBufferedTarget selOut(sel);
  TBufferedTarget txtOut(txt);
  TDateTimeTexts dates(fs);
  for (int64_t i = first; i <= last; ++i) {
    const TIonRec rec = input.ReadAvgRec(static_cast<int32_t>(i), 1);
    selOut.Buffer().append(reinterpret_cast<const char*>(&rec), sizeof rec);
    AppendTextLine(txtOut.Buffer(), rec, dates, fs);
  }
}

TSelectionTargets SelectionTargets(const std::string& chosen) {
  return {chosen, ChangeExt(chosen, "txt"), ChangeExt(chosen, "bmp")};
}

std::string ExportTargetRefusal(const std::string& target) {
  if (SameTarget(target, InputFile)) return FileMessage(target, "is input file");
  if (SameTarget(target, CounterFile)) return FileMessage(target, "is counter log");
  if (SameTarget(target, CfgFile)) return FileMessage(target, "is settings file");
  return {};
}

std::string SelectionTargetsRefusal(const TSelectionTargets& targets) {
  const std::string* const all[] = {&targets.SelFile, &targets.TxtFile, &targets.BmpFile};
  for (const std::string* target : all)
    if (std::string refusal = ExportTargetRefusal(*target); !refusal.empty()) return refusal;
  for (const auto& [earlier, later] : {std::pair(0, 1), std::pair(0, 2), std::pair(1, 2)})
    if (SameTarget(*all[earlier], *all[later])) return FileMessage(*all[later], "is used twice");
  return {};
}
