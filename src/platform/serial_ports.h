// Where the program's COM ports lead, as the user is told.
#pragma once

#include <string>

// Linux: COMn opens dir/COMn when that exists (a link to the device).
// Windows: the system names its ports itself; nothing to set.
void UsePortsFolder(const std::string& dir);

// Where COMn leads and whether it can be opened now, read afresh:
// "ports/COM1 -> /dev/ttyUSB0", "/dev/ttyS1, no access" on Linux;
// "USB Serial Port (COM3)", "COM2, no device" on Windows.
std::string PortDescription(int n);
