// Port names of the serial layer: COMn to the file it opens.
#pragma once

#include <string>

namespace winserial {

// "COMn" (any case, optionally behind "\\.\") to a device path; "" if not a port name.
std::string ResolvePort(const char* name);

}  // namespace winserial
