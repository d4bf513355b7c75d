// Loading the records under the plot as one averaged point per column.
#pragma once

#include <string>

// Both return false when the source holds no records; Field and the lines
// are then left exactly as they were.
bool LoadFileWindow(const std::string& FileName);
bool LoadCounterWindow();
