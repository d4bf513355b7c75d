// Port names of the serial layer: COMn to the file it opens.
#pragma once

#include <string>

// The folder that holds the ports links; by default ports/ beside the
// executable's real file. The program and the tests set their own.
void SetPortsDir(const std::string& dir);
std::string PortsDir();
// Where COMn leads and whether it can be opened now, for the user:
// "ports/COM1 -> /dev/ttyUSB0", "ports/COM1 -> /dev/serial/by-id/usb-X (/dev/ttyUSB0)",
// "/dev/ttyS0, no device", "/dev/ttyS1, no access"; "" for a name that is no port.
std::string DescribePort(const char* name);

namespace winserial {

// "COMn" (any case, optionally behind "\\.\") to a device path; "" if not a port name.
std::string ResolvePort(const char* name);

}  // namespace winserial
