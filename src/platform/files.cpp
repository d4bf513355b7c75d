/*
 * Implements the parts of the file layer that need no system calls of their own, with
 * std::filesystem and the primitives declared in the header. Replacing a file goes through
 * WriteAndRename, which fills and flushes a temporary file before renaming it, and
 * WriteFileInOneStep then either syncs the folder or removes the temporary file.
 */
#include "platform/files.h"

#include <filesystem>
#include <utility>

namespace {

// UTF-8 both ways: std::filesystem would take a narrow string in the ANSI
// code page on Windows.
std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string Utf8Of(const std::filesystem::path& p) {
  const std::u8string s = p.generic_u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

// Keeps the slash, so that /x gives / and not an empty path.
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

bool WriteAndRename(const std::string& path, const std::string& tmp, unsigned mode,
                    const std::function<bool(const TFile&)>& write) {
  // A file left from before would keep its own permissions.
  RemoveFile(tmp);
  const TFile f = CreateRegular(tmp, mode);
  // The order matters: renaming before the flush could leave path with incomplete content after a
  // power cut.
  return f.IsOpen() && write(f) && f.Flush() && RenameFile(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int (*RenameFile)(const char* from, const char* to) = RenameOver;

TFile& TFile::operator=(TFile&& other) noexcept {
  if (this != &other) {
    // Closes the file held so far, which would otherwise leak; on self-assignment this would close
    // the very file to keep.
    Close();
    h_ = other.Release();
  }
  return *this;
}

TFile::~TFile() {
  Close();
}

TFile::THandle TFile::Release() {
  return std::exchange(h_, kNone);
}

bool WriteFileInOneStep(const std::string& path, const std::string& tmp, unsigned mode,
                        const std::function<bool(const TFile&)>& write) {
  if (!WriteAndRename(path, tmp, mode, write)) {
    // The handle in WriteAndRename is closed by now, so the removal does not meet a file this call
    // still holds open.
    RemoveFile(tmp);
    return false;
  }
  SyncDirectory(DirectoryOf(path));
  return true;
}

std::string NormalPath(const std::string& path) {
  std::error_code ec;
  // Links are not followed. When absolute fails it returns an empty path, and the result is "".
  return Utf8Of(std::filesystem::absolute(PathOf(path), ec).lexically_normal());
}

std::string ExtractFileName(const std::string& path) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0: the whole string.
  return path.substr(path.rfind('/') + 1);
}

bool EnsureDirectories(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(PathOf(dir), ec);
  // create_directories returns false for a folder that was already there, so the outcome is asked
  // for separately.
  return DirectoryExists(dir);
}

std::vector<std::string> FileNamesIn(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(PathOf(dir), ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    names.push_back(Utf8Of(it->path().filename()));
  }
  return names;
}
