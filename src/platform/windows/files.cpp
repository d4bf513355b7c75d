/*
 * Implements the file operations on Win32 handles, with UTF-8 paths widened at each call. The open
 * functions pass their handle through Checked, so a TFile they return is either a disk file or not
 * open. Failures come back as false, -1 or an unopened TFile. Path tests rest on the file
 * attributes, while SameFile compares what the file system says about the opened files.
 */
#include "platform/files.h"

#include <windows.h>

#include <algorithm>

#include "platform/windows/wide.h"

namespace {

// Lets others read, write, rename or delete a file while it is open here.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Transfers in pieces that fit a DWORD.
constexpr size_t kMaxPiece = size_t{1} << 30;

HANDLE Native(TFile::THandle h) {
  return reinterpret_cast<HANDLE>(h);
}

// A handle that is a file on a disk, not a device such as CON or COM1.
TFile Checked(HANDLE h) {
  TFile f(h == INVALID_HANDLE_VALUE ? TFile::kNone : reinterpret_cast<TFile::THandle>(h));
  // Names such as CON open successfully even as file paths, so the type is checked after opening.
  if (f.IsOpen() && GetFileType(h) != FILE_TYPE_DISK) return TFile();
  return f;
}

DWORD Attributes(const std::string& path) {
  return GetFileAttributesW(Wide(path).c_str());
}

// Asks for no access rights, so a file that may not be read can still be identified.
// FILE_FLAG_BACKUP_SEMANTICS is needed to open a directory.
bool FileId(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
  const HANDLE h = CreateFileW(Wide(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  return ok;
}

}  // namespace

void TFile::Close() {
  if (IsOpen()) CloseHandle(Native(h_));
  h_ = kNone;
}

int64_t TFile::Size() const {
  LARGE_INTEGER size;
  if (!IsOpen() || !GetFileSizeEx(Native(h_), &size)) return -1;
  return size.QuadPart;
}

// Returns fewer bytes than asked at the end of the file, and -1 on an error even if some pieces
// were read.
int64_t TFile::ReadAt(int64_t offset, void* buf, size_t count) const {
  size_t done = 0;
  while (done < count) {
    OVERLAPPED at{};
    const auto pos = static_cast<uint64_t>(offset) + done;
    // The position is split into halves: 4 GiB + 5 gives Offset 5 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(pos);
    at.OffsetHigh = static_cast<DWORD>(pos >> 32);
    DWORD n = 0;
    // A request of 2.5 GiB goes out as pieces of 1, 1 and 0.5 GiB.
    const auto piece = static_cast<DWORD>(std::min(count - done, kMaxPiece));
    if (!ReadFile(Native(h_), static_cast<char*>(buf) + done, piece, &n, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return -1;
    }
    if (n == 0) break;
    done += n;
  }
  return static_cast<int64_t>(done);
}

// Writes at the current file position. After a failure part of the data may be in the file; a
// write of 0 bytes counts as failure, or the loop would not end.
bool TFile::WriteAll(const void* buf, size_t count) const {
  size_t done = 0;
  while (done < count) {
    DWORD n = 0;
    const auto piece = static_cast<DWORD>(std::min(count - done, kMaxPiece));
    if (!WriteFile(Native(h_), static_cast<const char*>(buf) + done, piece, &n, nullptr) || n == 0)
      return false;
    done += n;
  }
  return true;
}

// Sets the end by handle, without moving the file position; a larger size extends the file.
bool TFile::Truncate(int64_t size) const {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = size;
  return SetFileInformationByHandle(Native(h_), FileEndOfFileInfo, &end, sizeof end) != 0;
}

bool TFile::Flush() const {
  return FlushFileBuffers(Native(h_)) != 0;
}

TFile OpenRegular(const std::string& path, TFileAccess access) {
  const DWORD rights = access == TFileAccess::Read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  TFile f = Checked(CreateFileW(Wide(path).c_str(), rights, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  // The program is the log's only writer, so its end stays where it is found.
  if (f.IsOpen() && access == TFileAccess::Append) {
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(Native(f.Handle()), zero, nullptr, FILE_END)) return TFile();
  }
  return f;
}

// CREATE_ALWAYS empties a file that already exists. The permission argument has no effect here.
TFile CreateRegular(const std::string& path, unsigned) {
  return Checked(CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Unlike OpenRegular with Append, this creates a missing file; the position is moved to the end
// once, at opening.
TFile OpenForAppend(const std::string& path, unsigned) {
  TFile f = Checked(CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER zero{};
  if (f.IsOpen() && !SetFilePointerEx(Native(f.Handle()), zero, nullptr, FILE_END)) return TFile();
  return f;
}

void FlushFiles(const std::vector<const TFile*>& files) {
  for (const TFile* f : files) {
    if (f->IsOpen()) f->Flush();
  }
}

// Handles have no such limit on Windows.
int RaiseOpenFileLimit(int wanted) {
  return wanted;
}

// Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy.
int RenameOver(const char* from, const char* to) {
  const BOOL ok = MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  return ok ? 0 : -1;
}

// MOVEFILE_WRITE_THROUGH has already put the rename on the disk.
void SyncDirectory(const std::string&) {}

unsigned PermissionsOf(const std::string&, unsigned otherwise) {
  return otherwise;
}

// Recognises one file under two names, such as hard links. If either cannot be opened the answer
// is false, even for equal paths.
bool SameFile(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION x;
  BY_HANDLE_FILE_INFORMATION y;
  if (!FileId(a, x) || !FileId(b, y)) return false;
  return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

bool SamePathName(const std::string& a, const std::string& b) {
  const std::wstring x = Wide(NormalPath(a));
  const std::wstring y = Wide(NormalPath(b));
  // The ordinal comparison ignores case without depending on the user's locale.
  return CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(),
                              static_cast<int>(y.size()), TRUE) == CSTR_EQUAL;
}

std::string NativePath(const std::string& path) {
  std::string native = path;
  std::replace(native.begin(), native.end(), '/', '\\');
  return native;
}

bool FileExists(const std::string& path) {
  const DWORD a = Attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& path) {
  const DWORD a = Attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// True for files and directories alike.
bool PathTaken(const std::string& path) {
  return Attributes(path) != INVALID_FILE_ATTRIBUTES;
}

bool EnsureDirectory(const std::string& dir) {
  // Creating first and testing afterwards also succeeds when another process makes the directory
  // in between. Missing parents are not created.
  return CreateDirectoryW(Wide(dir).c_str(), nullptr) || DirectoryExists(dir);
}

bool RemoveFile(const std::string& path) {
  return DeleteFileW(Wide(path).c_str()) != 0;
}
