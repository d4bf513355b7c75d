#include "chart/selection_export.h"

#include <filesystem>
#include <utility>

#include "chart/gr_types.h"
#include "chart/rec_reader.h"
#include "common/checked.h"
#include "common/messages.h"
#include "store/file_io.h"
#include "store/ion_rec.h"
#include "store/store.h"

namespace {

constexpr char kCantWrite[] = "Can''t write file";

std::filesystem::path NormalPath(const std::string& path) {
  std::error_code ec;
  return std::filesystem::absolute(path, ec).lexically_normal();
}

// Existing files are the same by device and inode, however the paths spell
// them; a file still to be created by its absolute, normal path.
bool SameTarget(const std::string& a, const std::string& b) {
  std::error_code ec;
  if (std::filesystem::exists(a, ec) && std::filesystem::exists(b, ec)) return SameFile(a, b);
  return NormalPath(a) == NormalPath(b);
}

std::string FileMessage(const std::string& path, const char* what) {
  return "File " + ExtractFileName(path) + " " + what;
}

// The clamps keep the text free of negative and infinite values; the log
// copy keeps the record as read.
void TextLine(std::string& line, const TIonRec& rec, TDateTimeTexts& dates,
              const TFormatSettings& fs) {
  const int32_t p = rec.Plus < 0 ? 0 : rec.Plus;
  const int32_t m = rec.Minus < 1 ? 1 : rec.Minus;
  line.clear();
  dates.AppendTo(line, rec.Time);
  line += '\t';
  line += FloatToStrFixed2(p / 100.0, fs);
  line += '\t';
  line += FloatToStrFixed2(m / 100.0, fs);
  line += '\t';
  line += FloatToStrFixed2(CheckedMul(p, 100) / static_cast<double>(m), fs);
  line += '\n';
}

// Gathers the bytes for one target and writes them in large pieces, the
// rest when it goes out of scope, also when the export stops with a run
// error. Write errors go unnoticed, as with unbuffered writes.
class TBufferedTarget {
 public:
  explicit TBufferedTarget(const TFile& file) : file_(file) { buf_.reserve(kExportBufSize); }
  ~TBufferedTarget() { Flush(); }
  TBufferedTarget(const TBufferedTarget&) = delete;
  TBufferedTarget& operator=(const TBufferedTarget&) = delete;

  void Write(const void* data, size_t count) {
    if (buf_.size() + count > kExportBufSize) Flush();
    buf_.append(static_cast<const char*>(data), count);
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
  const TFile sel = CreateFile(SelFile);
  const TFile txt = CreateFile(TxtFile);
  if (!sel.IsOpen() || !txt.IsOpen()) {
    ShowMessage(kCantWrite);
    return;
  }
  TRecReader input(InputFile);
  TBufferedTarget selOut(sel);
  TBufferedTarget txtOut(txt);
  TDateTimeTexts dates(fs);
  std::string line;
  for (int64_t i = first; i <= last; ++i) {
    const TIonRec rec = input.ReadAvgRec(static_cast<int32_t>(i), 1);
    selOut.Write(&rec, sizeof rec);
    TextLine(line, rec, dates, fs);
    txtOut.Write(line.data(), line.size());
  }
}

TSelectionTargets SelectionTargets(const std::string& chosen) {
  return {chosen, ChangeExt(chosen, "txt"), ChangeExt(chosen, "bmp")};
}

std::string ExportTargetRefusal(const std::string& target) {
  if (SameTarget(target, InputFile)) return FileMessage(target, "is input file");
  if (SameTarget(target, CounterFile)) return FileMessage(target, "is counter log");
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
