// Files as the store uses them. Only regular files are ever opened: a FIFO,
// a device or a folder the user points at counts as not openable, so nothing
// can block or read forever. Paths are UTF-8 with '/' between the parts, on
// Windows too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum class TFileAccess { Read, ReadWrite, Append };

class TFile {
 public:
  // A descriptor on Linux, a HANDLE on Windows.
  using THandle = intptr_t;
  static constexpr THandle kNone = -1;

  TFile() = default;
  explicit TFile(THandle h) : h_(h) {}
  TFile(TFile&& other) noexcept : h_(other.Release()) {}
  TFile& operator=(TFile&& other) noexcept;
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;
  ~TFile();

  bool IsOpen() const { return h_ != kNone; }
  THandle Handle() const { return h_; }
  THandle Release();
  // Size in bytes, -1 on failure.
  int64_t Size() const;
  // Reads until count bytes or the end; -1 on failure.
  int64_t ReadAt(int64_t offset, void* buf, size_t count) const;
  // Writes all bytes at the current end of an appending file, else at the
  // current position; false on failure or a short write.
  bool WriteAll(const void* buf, size_t count) const;
  // Cuts the file to size bytes.
  bool Truncate(int64_t size) const;
  // Puts what was written on the disk.
  bool Flush() const;

 private:
  void Close();

  THandle h_ = kNone;
};

TFile OpenRegular(const std::string& path, TFileAccess access);
// Creates or truncates a file; mode gives the permission bits where the
// system has them.
TFile CreateRegular(const std::string& path, unsigned mode = 0644);
// Opens a file for appending, created empty with mode when missing; its
// content is never cut.
TFile OpenForAppend(const std::string& path, unsigned mode = 0644);
// Puts what was written to these files on the disk, as Flush on each does.
// On Linux one sync of each file system they lie on, however many files:
// that also covers files written and closed since the last call.
void FlushFiles(const std::vector<const TFile*>& files);
// Raises the number of files the process may hold open towards wanted, as
// far as the system lets it; the number in force afterwards.
int RaiseOpenFileLimit(int wanted);

// Renames from to to, replacing to; 0 on success, as std::rename.
int RenameOver(const char* from, const char* to);
// The rename of WriteFileInOneStep; tests make it fail.
extern int (*RenameFile)(const char* from, const char* to);
// Writes a file in one step: write fills the temporary file tmp, which is
// flushed to disk and renamed to path, and the folder is synced. On any
// failure tmp is removed and path stays as it was.
bool WriteFileInOneStep(const std::string& path, const std::string& tmp, unsigned mode,
                        const std::function<bool(const TFile&)>& write);
// The permission bits of a file, otherwise when it cannot be examined or the
// system has none.
unsigned PermissionsOf(const std::string& path, unsigned otherwise);

// The same file on disk, however the paths spell it; a missing file is no one's.
bool SameFile(const std::string& a, const std::string& b);
// The same file by spelling alone, for files that need not exist: the same
// normal path, on Windows in any case of its letters.
bool SamePathName(const std::string& a, const std::string& b);
// The absolute path with "." and ".." resolved by name, for comparing paths
// of files that do not exist yet.
std::string NormalPath(const std::string& path);
// The file-name part of a path, without its folder.
std::string ExtractFileName(const std::string& path);
// The path as the system writes it for the user: '\' between the parts on Windows.
std::string NativePath(const std::string& path);
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// Anything of that name, also a link that leads nowhere.
bool PathTaken(const std::string& path);
// Creates one folder; true when it exists afterwards.
bool EnsureDirectory(const std::string& dir);
// Creates a folder with its missing parents; true when it exists afterwards.
bool EnsureDirectories(const std::string& dir);
bool RemoveFile(const std::string& path);
// The names of the entries of a folder; none when it cannot be read.
std::vector<std::string> FileNamesIn(const std::string& dir);
// Makes a completed rename in dir survive a power cut.
void SyncDirectory(const std::string& dir);
