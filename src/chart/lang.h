// Label prefixes shown by the chart.
#pragma once

#include <string>

extern std::string CenterCaption;
extern std::string ScaleCaption;
extern std::string TopCaption;
extern std::string OffsetCaption;
extern std::string UnitCaption;
