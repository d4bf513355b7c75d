// Small POSIX file helpers of the store. Only regular files are ever opened:
// a FIFO, a device or a folder the user points at counts as not openable,
// so nothing can block or read forever.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class TFile {
 public:
  TFile() = default;
  explicit TFile(int fd) : fd_(fd) {}
  TFile(TFile&& other) noexcept : fd_(other.Release()) {}
  TFile& operator=(TFile&& other) noexcept;
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;
  ~TFile();

  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  int Release();
  // Size in bytes, -1 on failure.
  int64_t Size() const;
  // Reads until count bytes or the end; -1 on failure.
  int64_t ReadAt(int64_t offset, void* buf, size_t count) const;
  // Writes all bytes; false on failure or a short write.
  bool WriteAll(const void* buf, size_t count) const;

 private:
  int fd_ = -1;
};

// flags as for open(2) without O_CREAT.
TFile OpenRegular(const std::string& path, int flags);
// Creates or truncates a file.
TFile CreateFile(const std::string& path, unsigned mode = 0644);
// rename(2); replaceable so that tests can make it fail.
extern int (*RenameFile)(const char* from, const char* to);
// Writes a file in one step: write fills the temporary file tmp, which is
// flushed to disk and renamed to path, and the folder is synced. On any
// failure tmp is removed and path stays as it was.
bool WriteFileInOneStep(const std::string& path, const std::string& tmp, unsigned mode,
                        const std::function<bool(const TFile&)>& write);
// The permission bits of a file, otherwise when it cannot be examined.
unsigned PermissionsOf(const std::string& path, unsigned otherwise);

// The same file on disk, however the paths spell it; a missing file is no one's.
bool SameFile(const std::string& a, const std::string& b);
// The file-name part of a path, without its folder.
std::string ExtractFileName(const std::string& path);
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
