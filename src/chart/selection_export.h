// The records under the chart window saved to SelFile (log file) and
// TxtFile (tab-separated text).
#pragma once

#include <cstddef>
#include <string>

#include "common/text.h"

// Bytes gathered per target before they are written.
constexpr size_t kExportBufSize = size_t{1} << 16;

void ExportSelection(const TFormatSettings& fs = FormatSettings);

// The three targets of a selection saved under a chosen path: the log copy
// there, the text table and the picture beside it.
struct TSelectionTargets {
  std::string SelFile;
  std::string TxtFile;
  std::string BmpFile;
};
TSelectionTargets SelectionTargets(const std::string& chosen);

// Why an export may not write this file, as one line for the user: it is
// the input file, the counter log or the settings file. Empty when it may.
std::string ExportTargetRefusal(const std::string& target);
// The same for all three targets, which must also be three distinct files.
std::string SelectionTargetsRefusal(const TSelectionTargets& targets);
