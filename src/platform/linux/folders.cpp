/*
 * Finds folders through /proc, the environment and the password database. Folder names found here
 * end in '/', so file names can be appended directly.
 */
#include "platform/folders.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

std::string HomeDir() {
  // A relative or missing HOME falls through to the password entry.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  const passwd* pw = getpwuid(getuid());
  return pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/' ? pw->pw_dir : "";
}

}  // namespace

std::string ExecutableDir() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "./";
  const std::string exe(buf, static_cast<size_t>(n));
  // Keeps the slash: "/opt/velm/velm" gives "/opt/velm/".
  return exe.substr(0, exe.rfind('/') + 1);
}

std::string UserDataDir() {
  // A relative XDG_DATA_HOME is invalid and is ignored, as the base
  // directory rules say.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
    return std::string(xdg) + "/velm/";
  const std::string home = HomeDir();
  return home.empty() ? "" : home + "/.local/share/velm/";
}

bool FolderWritable(const std::string& dir) {
  // mkstemp replaces the X's in place with an unused name, so no existing file is touched and
  // probe then names the file to remove.
  std::string probe = dir + ".velm-XXXXXX";
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}
