#include "win32_on_linux/port_names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "win32_on_linux/winapi.h"

namespace winserial {

namespace {

std::mutex gPortsMutex;
std::string gPortsDir;
std::string gStandInPrefix;

std::string DefaultPortsDir() {
  char buf[PATH_MAX];
  // readlink adds no terminator, so the length it returns bounds the string.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "ports";
  std::string exe(buf, static_cast<size_t>(n));
  // /opt/x/prog gives /opt/x/ports.
  return exe.substr(0, exe.rfind('/') + 1) + "ports";
}

// The n of "COMn" (any case, optionally behind "\\.\"); 0 if not a port name.
int PortNumber(const char* name) {
  std::string s(name);
  if (s.rfind("\\\\.\\", 0) == 0) s.erase(0, 4);
  // One to three digits after COM, which also keeps stoi in range.
  if (s.size() < 4 || s.size() > 6) return 0;
  for (int i = 0; i < 3; ++i) {
    if (std::toupper(static_cast<unsigned char>(s[i])) != "COM"[i]) return 0;
  }
  std::string digits = s.substr(3);
  if (digits[0] == '0' || !std::all_of(digits.begin(), digits.end(), ::isdigit)) return 0;
  return std::stoi(digits);
}

std::string LinkOf(int n) {
  return PortsDir() + "/COM" + std::to_string(n);
}

bool Exists(const std::string& path, bool followLink) {
  struct stat st;
  return (followLink ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) == 0;
}

std::string StandInOf(int n) {
  std::lock_guard<std::mutex> g(gPortsMutex);
  // COM1 is port 0 of the prefix: /dev/ttyS0 by default.
  return (gStandInPrefix.empty() ? "/dev/ttyS" : gStandInPrefix) + std::to_string(n - 1);
}

// "link -> target", and the device it ends at when that differs.
std::string LinkText(const std::string& link) {
  std::string text = link;
  char target[PATH_MAX];
  ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
  if (len <= 0) return text;
  std::string to(target, static_cast<size_t>(len));
  text += " -> " + to;
  char real[PATH_MAX];
  if (realpath(link.c_str(), real) != nullptr && to != real) text += std::string(" (") + real + ")";
  return text;
}

}  // namespace

std::string ResolvePort(const char* name, bool standIn) {
  int n = PortNumber(name);
  if (n == 0) return "";
  std::string link = LinkOf(n);
  if (Exists(link, false)) return link;
  return standIn ? StandInOf(n) : "";
}

}  // namespace winserial

using namespace winserial;

void SetPortsDir(const std::string& dir) {
  std::lock_guard<std::mutex> g(gPortsMutex);
  gPortsDir = dir;
}

void SetStandInPorts(const std::string& prefix) {
  std::lock_guard<std::mutex> g(gPortsMutex);
  gStandInPrefix = prefix;
}

std::string PortsDir() {
  std::lock_guard<std::mutex> g(gPortsMutex);
  // Worked out on first use and kept.
  if (gPortsDir.empty()) gPortsDir = DefaultPortsDir();
  return gPortsDir;
}

std::string DescribePort(const char* name) {
  std::string device = ResolvePort(name);
  if (device.empty()) return "";
  std::string link = LinkOf(PortNumber(name));
  bool linked = device == link;
  std::string text = linked ? LinkText(link) : device;
  // Follows the link, so a dangling one shows as no device.
  if (!Exists(device, true)) {
    text += ", no device";
  } else if (access(device.c_str(), R_OK | W_OK) != 0) {
    text += ", no access";
  }
  return linked ? text : text + " (no link " + link + ")";
}
