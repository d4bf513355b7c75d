// The records under the chart window saved to SelFile (log file) and
// TxtFile (tab-separated text).
#pragma once

#include "common/text.h"

void ExportSelection(const TFormatSettings& fs = FormatSettings);
