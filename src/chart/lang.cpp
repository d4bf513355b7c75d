/*
 * Defines the chart's label pieces, with their separating spaces built in.
 */
#include "chart/lang.h"

std::string CenterCaption = "Center ";
std::string ScaleCaption = "Scale ";
std::string TopCaption = "Top ";
std::string OffsetCaption = "Offset ";
std::string UnitCaption = " (th/cm3)";
