// Port names of the serial layer: COMn to the file it opens.
#pragma once

#include <string>

// The folder that holds the ports links; by default ports/ beside the
// executable's real file. The program and the tests set their own.
void SetPortsDir(const std::string& dir);
std::string PortsDir();
// The system's ports that stand in for COM1, COM2, ... while their link is
// missing: prefix + "0", prefix + "1", ...; "" is /dev/ttyS, the default.
// Tests set their own.
void SetStandInPorts(const std::string& prefix);
// Where COMn leads and whether it can be opened now, for the user, with the
// link's full path, so that an installed copy's user knows where it goes:
// "/x/ports/COM1 -> /dev/ttyUSB0",
// "/x/ports/COM1 -> /dev/serial/by-id/usb-X (/dev/ttyUSB0)",
// "/dev/ttyS0, no device (no link /x/ports/COM1)"; "" for a name that is no port.
std::string DescribePort(const char* name);

namespace winserial {

// "COMn" (any case, optionally behind "\\.\") to a device path: the link
// when it exists, else its stand-in, or "" without standIn; "" too if the
// name is no port name.
std::string ResolvePort(const char* name, bool standIn = true);

}  // namespace winserial
