// Raw concentrations of LinePlus and LineMinus to pixel rows, in place, and
// the ratio series into LineRatio.
#pragma once

void ScalePoints();
