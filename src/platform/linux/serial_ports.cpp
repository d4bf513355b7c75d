#include "platform/serial_ports.h"

#include "win32_on_linux/port_names.h"

void UsePortsFolder(const std::string& dir) {
  SetPortsDir(dir);
}

std::string PortDescription(int n) {
  return DescribePort(("COM" + std::to_string(n)).c_str());
}
