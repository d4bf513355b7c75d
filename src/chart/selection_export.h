// The records under the chart window saved to SelFile (log file) and
// TxtFile (tab-separated text).
#pragma once

#include <cstddef>

#include "common/text.h"

// Bytes gathered per target before they are written.
constexpr size_t kExportBufSize = size_t{1} << 16;

void ExportSelection(const TFormatSettings& fs = FormatSettings);
