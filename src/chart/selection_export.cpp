#include "chart/selection_export.h"

#include "chart/gr_types.h"
#include "chart/rec_reader.h"
#include "common/checked.h"
#include "common/messages.h"
#include "store/file_io.h"
#include "store/ion_rec.h"
#include "store/store.h"

namespace {

constexpr char kCantWrite[] = "Can''t write file";

// The clamps keep the text free of negative and infinite values; the log
// copy keeps the record as read.
std::string TextLine(const TIonRec& rec, const TFormatSettings& fs) {
  const int32_t p = rec.Plus < 0 ? 0 : rec.Plus;
  const int32_t m = rec.Minus < 1 ? 1 : rec.Minus;
  return DateTimeText(rec.Time, fs) + '\t' + FloatToStrFixed2(p / 100.0, fs) + '\t' +
         FloatToStrFixed2(m / 100.0, fs) + '\t' +
         FloatToStrFixed2(CheckedMul(p, 100) / static_cast<double>(m), fs) + '\n';
}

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
  for (int64_t i = first; i <= last; ++i) {
    const TIonRec rec = input.ReadAvgRec(static_cast<int32_t>(i), 1);
    sel.WriteAll(&rec, sizeof rec);
    const std::string line = TextLine(rec, fs);
    txt.WriteAll(line.data(), line.size());
  }
}
