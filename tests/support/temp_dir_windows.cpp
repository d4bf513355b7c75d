#include <windows.h>

#include <atomic>
#include <stdexcept>

#include "temp_dir.h"

namespace {

// As UTF-8 with '/' separators, the way the tests write paths.
std::string Utf8Path(const std::wstring& path) {
  int size = WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string utf8(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), utf8.data(), size,
                      nullptr, nullptr);
  for (char& c : utf8) {
    if (c == '\\') c = '/';
  }
  return utf8;
}

}  // namespace

// Named by process and count; a name left by an earlier process of the same
// id is passed over.
TempDir::TempDir() {
  static std::atomic<int> count = 0;
  wchar_t base[MAX_PATH + 1];
  DWORD len = GetTempPathW(MAX_PATH + 1, base);
  if (len == 0 || len > MAX_PATH) throw std::runtime_error("GetTempPathW failed");
  for (int tries = 0; tries < 100; ++tries) {
    std::wstring dir = std::wstring(base, len) + L"velm-" + std::to_wstring(GetCurrentProcessId()) +
                       L"-" + std::to_wstring(++count);
    if (CreateDirectoryW(dir.c_str(), nullptr)) {
      path_ = Utf8Path(dir) + "/";
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("cannot make a folder in the temporary folder: " +
                           std::to_string(GetLastError()));
}
