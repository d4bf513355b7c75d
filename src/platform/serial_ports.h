// Where the program's COM ports lead, as the user is told.
#pragma once

#include <string>

// Linux: COMn opens dir/COMn when that exists (a link to the device).
// Windows: the system names its ports itself; nothing to set.
void UsePortsFolder(const std::string& dir);

// Whether COMn leads to a stand-in only because the user's link is missing
// (Linux: no dir/COMn, so /dev/ttyS(n-1)); never on Windows.
bool PortIsStandIn(int n);

// Where COMn leads and whether it can be opened now, read afresh:
// "/x/ports/COM1 -> /dev/ttyUSB0", "/dev/ttyS1, no access (no link
// /x/ports/COM2)" on Linux; "USB Serial Port (COM3)", "COM2, no device" on
// Windows.
std::string PortDescription(int n);
