// The chart redraw on the off-screen surface (everything but the copy to
// the window, which the window does).
#pragma once

#include <QImage>

#include "chart/gr_types.h"
#include "chart/view_params.h"
#include "common/text.h"

void DrawFrameAndGrid(const TGrField& field, QImage& im);
void DrawLine(const TGrLine& line, QImage& im);

// View parameters, clear, frame and grid, text overlay, load, scale and
// series. Returns the label texts for the window.
TChartLabels RenderChart(QImage& im, const TScrollBars& bars,
                         const TFormatSettings& fs = FormatSettings);
