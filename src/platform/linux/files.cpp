/*
 * Wraps POSIX calls for opening, transferring, syncing and querying files. The three open
 * functions go through OpenChecked, which hands out only regular files and answers a failure with
 * a TFile that is not open. ReadAt takes its own offset and leaves the file position alone, while
 * WriteAll goes on from that position or, in append mode, from the end.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>

namespace {

int Fd(TFile::THandle h) {
  return static_cast<int>(h);
}

int OpenFlags(TFileAccess access) {
  switch (access) {
    case TFileAccess::Read:
      return O_RDONLY;
    case TFileAccess::ReadWrite:
      return O_RDWR;
    case TFileAccess::Append:
      return O_RDWR | O_APPEND;
  }
  return O_RDONLY;
}

// Non-blocking open keeps a FIFO without a writer from hanging the call before fstat can refuse
// it; O_NOCTTY keeps a terminal from becoming the controlling one.
TFile OpenChecked(const std::string& path, int flags, unsigned mode) {
  TFile f(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode));
  struct stat st {};
  if (!f.IsOpen() || ::fstat(Fd(f.Handle()), &st) != 0 || !S_ISREG(st.st_mode)) return TFile();
  // Back to blocking transfers: a regular file never waits long.
  ::fcntl(Fd(f.Handle()), F_SETFL, ::fcntl(Fd(f.Handle()), F_GETFL) & ~O_NONBLOCK);
  return f;
}

}  // namespace

void TFile::Close() {
  if (IsOpen()) ::close(Fd(h_));
  h_ = kNone;
}

int64_t TFile::Size() const {
  struct stat st {};
  if (!IsOpen() || ::fstat(Fd(h_), &st) != 0) return -1;
  return st.st_size;
}

// Loops because pread may return less than asked. With 10 bytes in the file, offset 6 and count 8,
// the first pass gives 4, the next 0, and 4 is returned. An error gives -1 even after some bytes
// were read.
int64_t TFile::ReadAt(int64_t offset, void* buf, size_t count) const {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(Fd(h_), static_cast<char*>(buf) + done, count - done,
                              static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

// After false, part of buf may already be in the file, so a caller that needs whole records has to
// cut it back.
bool TFile::WriteAll(const void* buf, size_t count) const {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(Fd(h_), static_cast<const char*>(buf) + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool TFile::Truncate(int64_t size) const {
  return ::ftruncate(Fd(h_), static_cast<off_t>(size)) == 0;
}

bool TFile::Flush() const {
  return ::fsync(Fd(h_)) == 0;
}

TFile OpenRegular(const std::string& path, TFileAccess access) {
  return OpenChecked(path, OpenFlags(access), 0);
}

TFile CreateRegular(const std::string& path, unsigned mode) {
  return OpenChecked(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

TFile OpenForAppend(const std::string& path, unsigned mode) {
  return OpenChecked(path, O_RDWR | O_APPEND | O_CREAT, mode);
}

void FlushFiles(const std::vector<const TFile*>& files) {
  std::set<dev_t> synced;
  for (const TFile* f : files) {
    struct stat st {};
    if (!f->IsOpen() || ::fstat(Fd(f->Handle()), &st) != 0) continue;
    // syncfs writes out the whole file system, so one call serves all files that share a device
    // number.
    if (synced.insert(st.st_dev).second) ::syncfs(Fd(f->Handle()));
  }
}

// Raises only the soft limit, as far as the hard one allows: wanted 4096 with soft 1024 and hard
// 2048 sets and returns 2048. A higher soft limit is kept and returned; 0 means it could not be
// read.
int RaiseOpenFileLimit(int wanted) {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return 0;
  const rlim_t want = static_cast<rlim_t>(wanted);
  if (r.rlim_cur < want) {
    rlimit raised = r;
    raised.rlim_cur = r.rlim_max == RLIM_INFINITY ? want : std::min(want, r.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) r = raised;
  }
  return r.rlim_cur == RLIM_INFINITY ? wanted
                                     : static_cast<int>(std::min<rlim_t>(r.rlim_cur, INT32_MAX));
}

int RenameOver(const char* from, const char* to) {
  return std::rename(from, to);
}

// A new or renamed entry lasts through a power cut only once its directory is synced too; syncing
// the file covers just its contents.
void SyncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

unsigned PermissionsOf(const std::string& path, unsigned otherwise) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : otherwise;
}

// Device and inode together identify a file, so links and different spellings of one path compare
// equal. A path that cannot be examined equals nothing.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool SamePathName(const std::string& a, const std::string& b) {
  return NormalPath(a) == NormalPath(b);
}

std::string NativePath(const std::string& path) {
  return path;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat does not follow links, so a dangling link counts as taken although FileExists denies it.
bool PathTaken(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// A directory that is already there counts as success, even if another process made it just
// before. Missing parents are not created.
bool EnsureDirectory(const std::string& dir) {
  return ::mkdir(dir.c_str(), 0755) == 0 || DirectoryExists(dir);
}

bool RemoveFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0;
}
