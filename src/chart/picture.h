// The chart picture with its legend, saved as a Windows bitmap to BmpFile.
#pragma once

#include <QImage>
#include <cstdint>
#include <string>

#include "chart/view_params.h"
#include "common/text.h"

// Texts of eSelStart and eSelStop of the Properties window.
struct TSelectionTexts {
  std::string eSelStart;
  std::string eSelStop;
};

// The width the legend strip needs whatever the chart shows: its fixed
// texts and the longest time and date texts of the locale. A picture's strip
// is this wide, or wider where its scale texts need it.
int32_t LocaleLegendWidth(const TFormatSettings& fs);

// The surface cut to the plot frame with the legend strip at its right.
QImage MakePicture(const QImage& im, const TChartLabels& labels, const TSelectionTexts& sel,
                   const TFormatSettings& fs = FormatSettings);
// Saves MakePicture to BmpFile and reports the outcome through ShowMessage.
void ExportPicture(const QImage& im, const TChartLabels& labels, const TSelectionTexts& sel,
                   const TFormatSettings& fs = FormatSettings);
