/*
 * Wraps file descriptors in an owning TFile and builds the store's file operations on it.
 * OpenRegular and CreateFile both go through OpenChecked, which gives back an unopened TFile for
 * anything but a regular file. WriteFileInOneStep fills a temporary file, flushes it, renames it
 * over the target and then syncs the folder. Failures come back as return values, with -1 marking
 * a TFile that holds nothing.
 */
#include "store/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

int (*RenameFile)(const char* from, const char* to) = std::rename;

TFile& TFile::operator=(TFile&& other) noexcept {
  // Assigning a file to itself would otherwise close the descriptor and keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

TFile::~TFile() {
  if (fd_ >= 0) ::close(fd_);
}

int TFile::Release() {
  // The caller now owns the descriptor; with -1 left behind the destructor closes nothing.
  return std::exchange(fd_, -1);
}

int64_t TFile::Size() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

int64_t TFile::ReadAt(int64_t offset, void* buf, size_t count) const {
  size_t done = 0;
  while (done < count) {
    // pread takes its own offset and leaves the file position alone. Each round goes on behind the
    // bytes already read.
    const ssize_t n = ::pread(fd_, static_cast<char*>(buf) + done, count - done,
                              static_cast<off_t>(offset + static_cast<int64_t>(done)));
    // A signal came before any byte was read: the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

bool TFile::WriteAll(const void* buf, size_t count) const {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd_, static_cast<const char*>(buf) + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes written count as a failure, as the loop might otherwise never end.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

namespace {

TFile OpenChecked(const std::string& path, int flags, unsigned mode) {
  // Without O_NONBLOCK, opening a FIFO could wait for its other end before the type can be
  // checked. O_NOCTTY keeps a terminal from becoming the controlling one.
  TFile f(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode));
  struct stat st {};
  // Checks the opened descriptor, not the path, which could name another file by then. On refusal
  // the destructor of f closes it.
  if (!f.IsOpen() || ::fstat(f.Fd(), &st) != 0 || !S_ISREG(st.st_mode)) return TFile();
  // Back to blocking transfers: a regular file never waits long.
  ::fcntl(f.Fd(), F_SETFL, ::fcntl(f.Fd(), F_GETFL) & ~O_NONBLOCK);
  return f;
}

}  // namespace

TFile OpenRegular(const std::string& path, int flags) {
  return OpenChecked(path, flags, 0);
}

TFile CreateFile(const std::string& path, unsigned mode) {
  return OpenChecked(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

namespace {

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // The slash is kept so that "/a" gives "/" and not an empty path; a bare "a" gives ".".
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// Makes a completed rename survive a power cut.
void SyncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // No failure is reported: the rename has already taken place.
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool WriteAndRename(const std::string& path, const std::string& tmp, unsigned mode,
                    const std::function<bool(const TFile&)>& write) {
  const TFile f = CreateFile(tmp, mode);
  // The order matters: the data must be on disk before the rename, or a power cut could leave path
  // naming an incomplete file. The first failing step skips the rest.
  return f.IsOpen() && write(f) && ::fsync(f.Fd()) == 0 &&
         RenameFile(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

bool WriteFileInOneStep(const std::string& path, const std::string& tmp, unsigned mode,
                        const std::function<bool(const TFile&)>& write) {
  // tmp has to lie on the same file system as path, since rename(2) does not cross from one to
  // another.
  if (!WriteAndRename(path, tmp, mode, write)) {
    ::unlink(tmp.c_str());
    return false;
  }
  SyncDirectory(DirectoryOf(path));
  return true;
}

unsigned PermissionsOf(const std::string& path, unsigned otherwise) {
  struct stat st {};
  // Drops the file type: 0100644 becomes 0644. The set-ID and sticky bits stay.
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : otherwise;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  // Inode numbers are unique only within one device, so both must match.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string ExtractFileName(const std::string& path) {
  // Without a slash npos + 1 wraps round to 0, and the whole path is the name.
  return path.substr(path.rfind('/') + 1);
}

bool FileExists(const std::string& path) {
  struct stat st {};
  // Anything that is not a folder counts, a device or a FIFO too; links are followed.
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
