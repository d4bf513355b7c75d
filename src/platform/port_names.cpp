/*
 * Maps COM names to device paths, preferring an entry in the ports folder. That folder is shared
 * under a mutex and, while empty, is set on first use to "ports" beside the program's file.
 */
#include "platform/port_names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <mutex>

#include "platform/win_serial.h"

namespace winserial {

namespace {

std::mutex gPortsMutex;
std::string gPortsDir;

std::string DefaultPortsDir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "ports";
  std::string exe(buf, static_cast<size_t>(n));
  return exe.substr(0, exe.rfind('/') + 1) + "ports";
}

}  // namespace

// "\\.\com3" gives the folder's COM3 entry if there is one, otherwise /dev/ttyS2, as ttyS counts
// from 0.
std::string ResolvePort(const char* name) {
  std::string s(name);
  if (s.rfind("\\\\.\\", 0) == 0) s.erase(0, 4);
  // Leaves one to three digits after "COM", so stoi below cannot overflow.
  if (s.size() < 4 || s.size() > 6) return "";
  for (int i = 0; i < 3; ++i) {
    if (std::toupper(static_cast<unsigned char>(s[i])) != "COM"[i]) return "";
  }
  std::string digits = s.substr(3);
  if (digits[0] == '0' || !std::all_of(digits.begin(), digits.end(), ::isdigit)) return "";
  int n = std::stoi(digits);
  std::string link = PortsDir() + "/COM" + digits;
  struct stat st;
  // lstat also finds a link whose target is gone, so an unplugged device does not silently lead to
  // a ttyS port.
  if (lstat(link.c_str(), &st) == 0) return link;
  return "/dev/ttyS" + std::to_string(n - 1);
}

}  // namespace winserial

using namespace winserial;

void SetPortsDir(const std::string& dir) {
  std::lock_guard<std::mutex> g(gPortsMutex);
  gPortsDir = dir;
}

std::string PortsDir() {
  std::lock_guard<std::mutex> g(gPortsMutex);
  if (gPortsDir.empty()) gPortsDir = DefaultPortsDir();
  return gPortsDir;
}
