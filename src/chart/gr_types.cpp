/*
 * Defines the shared chart objects, which are null before CreateChartObjects and again after
 * FreeChartObjects, so code that dereferences them must run in between.
 */
#include "chart/gr_types.h"

std::unique_ptr<TGrField> Field;
std::unique_ptr<TGrLine> LinePlus;
std::unique_ptr<TGrLine> LineMinus;
std::unique_ptr<TGrLine> LineRatio;

void CreateChartObjects() {
  Field = std::make_unique<TGrField>();
  LinePlus = std::make_unique<TGrLine>();
  LineMinus = std::make_unique<TGrLine>();
  LineRatio = std::make_unique<TGrLine>();
}

void FreeChartObjects() {
  Field.reset();
  LinePlus.reset();
  LineMinus.reset();
  LineRatio.reset();
}
