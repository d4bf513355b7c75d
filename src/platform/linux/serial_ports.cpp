/*
 * Turns port numbers into COMn names and hands them to the port-name layer, which does the lookup.
 */
#include "platform/serial_ports.h"

#include "win32_on_linux/port_names.h"

namespace {

std::string PortName(int n) {
  return "COM" + std::to_string(n);
}

}  // namespace

void UsePortsFolder(const std::string& dir) {
  SetPortsDir(dir);
}

bool PortIsStandIn(int n) {
  return winserial::ResolvePort(PortName(n).c_str(), false).empty();
}

std::string PortDescription(int n) {
  return DescribePort(PortName(n).c_str());
}
