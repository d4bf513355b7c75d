/*
 * Finds the folders the program works with, as UTF-8 paths with forward slashes and a closing
 * slash, and tests whether a folder takes new files. When Windows gives no path, the program's own
 * folder becomes "./" and the user's data folder "".
 */
#include "platform/folders.h"

#include <windows.h>
// windows.h first: the shell header needs its types.
#include <shlobj.h>

#include <algorithm>

#include "platform/windows/wide.h"

namespace {

std::string Slashed(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

}  // namespace

std::string ExecutableDir() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return "./";
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    // A result that fills the buffer was cut short: 260 characters become 520, and so on until the
    // path fits.
    path.resize(2 * path.size());
  }
  const std::string exe = Slashed(Utf8(path));
  return exe.substr(0, exe.rfind('/') + 1);
}

std::string UserDataDir() {
  PWSTR folder = nullptr;
  std::string dir;
  if (SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &folder) == S_OK)
    dir = Slashed(Utf8(folder)) + "/velm/";
  // Needed after a failed call too; a null pointer is fine here.
  CoTaskMemFree(folder);
  return dir;
}

bool FolderWritable(const std::string& dir) {
  // The process ID keeps two running programs from colliding on one probe name, which CREATE_NEW
  // would report as not writable.
  const std::wstring probe = Wide(dir + ".velm-probe-" + std::to_string(GetCurrentProcessId()));
  const HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}
