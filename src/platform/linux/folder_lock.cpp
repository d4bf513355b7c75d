#include "platform/folder_lock.h"

#include <fcntl.h>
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

// Opens or creates the lock file without truncating what a holder wrote.
// A link or anything but a regular file is refused.
TFile OpenLockFile(const std::string& path) {
  TFile f(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                 0644));
  struct stat st {};
  if (!f.IsOpen() || ::fstat(static_cast<int>(f.Handle()), &st) != 0 || !S_ISREG(st.st_mode))
    return TFile();
  return f;
}

// An open-file lock: per open file, as a Windows lock is per handle, and
// never lost by closing another descriptor of the file.
bool LockWhole(const TFile& f, int& error) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(static_cast<int>(f.Handle()), F_OFD_SETLK, &lock) == 0) return true;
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
  impl_->File = OpenLockFile(dir + "velm.lock");
  int error = 0;
  if (!impl_->File.IsOpen()) return;
  if (LockWhole(impl_->File, error)) {
    claim_ = TFolderClaim::Held;
    WritePid(impl_->File);
  } else if (error == EAGAIN || error == EACCES) {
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
