#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <thread>

#include "platform/files.h"
#include "platform/linux/signal_route.h"

namespace {

constexpr int kShowSignal = SIGUSR1;
// A holder writes its pid just after taking the lock; a pid read before that
// may be its late predecessor's.
constexpr auto kPidWait = std::chrono::seconds(2);

// Never destroyed: its reading thread outlives main.
TSignalRoute& ShowRoute() {
  static TSignalRoute& route = *new TSignalRoute;
  return route;
}

constexpr int kOpenFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;

// Opens or creates the lock file without truncating what a holder wrote.
// Another user's file, which this one may not write, is opened for reading:
// the lock works on it all the same. A link or anything but a regular file
// is refused. One's own file is kept readable by all, whatever the umask,
// so that every user's program can find the folder in use.
TFile OpenLockFile(const std::string& path, bool& writable) {
  TFile f(::open(path.c_str(), O_RDWR | O_CREAT | kOpenFlags, 0644));
  writable = f.IsOpen();
  if (!writable && errno == EACCES) f = TFile(::open(path.c_str(), O_RDONLY | kOpenFlags));
  const int fd = static_cast<int>(f.Handle());
  struct stat st {};
  if (!f.IsOpen() || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return TFile();
  if (writable && st.st_uid == ::geteuid() && (st.st_mode & 0044) != 0044)
    ::fchmod(fd, (st.st_mode & 07777) | 0044);
  return f;
}

// Per open file, as a Windows lock is per handle, never lost by closing
// another descriptor of the file, and taken on a file open for reading
// alone, which a record lock for writing is not.
bool LockWhole(const TFile& f, int& error) {
  if (::flock(static_cast<int>(f.Handle()), LOCK_EX | LOCK_NB) == 0) return true;
  error = errno;
  return false;
}

void WritePid(const TFile& f) {
  const std::string text = std::to_string(::getpid()) + "\n";
  if (f.Truncate(0)) f.WriteAll(text.data(), text.size());
}

// The pid in the lock file; 0 while it holds none or anything else.
pid_t PidIn(const TFile& f) {
  char text[16];
  const int64_t n = f.ReadAt(0, text, sizeof text);
  if (n <= 0) return 0;
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(text, text + n, pid);
  return ec == std::errc() && end < text + n && *end == '\n' && pid > 0 ? pid : 0;
}

// Whether process pid has the file st open, as the holder of its lock has.
// Proves the pid is not a stale one, nor one from another computer.
bool HasOpen(pid_t pid, const struct stat& file) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
  for (const std::string& name : FileNamesIn(fds)) {
    struct stat st {};
    if (::stat((fds + name).c_str(), &st) == 0 && st.st_dev == file.st_dev &&
        st.st_ino == file.st_ino)
      return true;
  }
  return false;
}

}  // namespace

struct TFolderLock::TImpl {
  TFile File;
};

TFolderLock::TFolderLock() = default;
TFolderLock::TFolderLock(TFolderLock&&) noexcept = default;
TFolderLock& TFolderLock::operator=(TFolderLock&&) noexcept = default;
TFolderLock::~TFolderLock() = default;

TFolderLock::TFolderLock(const std::string& dir) : impl_(std::make_unique<TImpl>()) {
  ShowRoute().Catch({kShowSignal});
  bool writable = false;
  impl_->File = OpenLockFile(dir + "velm.lock", writable);
  int error = 0;
  if (!impl_->File.IsOpen()) return;
  if (LockWhole(impl_->File, error)) {
    claim_ = TFolderClaim::Held;
    // A holder that may not write the file leaves it as it is; a later
    // program then finds no pid of a holder to ask.
    if (writable) WritePid(impl_->File);
  } else if (error == EWOULDBLOCK) {
    claim_ = TFolderClaim::Busy;
  }
}

bool TFolderLock::AskHolderToShow() const {
  struct stat file {};
  if (claim_ != TFolderClaim::Busy || ::fstat(static_cast<int>(impl_->File.Handle()), &file) != 0)
    return false;
  const auto end = std::chrono::steady_clock::now() + kPidWait;
  do {
    const pid_t pid = PidIn(impl_->File);
    if (pid > 0 && HasOpen(pid, file)) return ::kill(pid, kShowSignal) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

void RouteShowRequests(std::function<void()> post) {
  ShowRoute().Catch({kShowSignal});
  ShowRoute().Route(std::move(post));
}
