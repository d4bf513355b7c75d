#include "platform/folder_lock.h"

#include <windows.h>

#include <cwchar>
#include <string>
#include <thread>
#include <utility>

#include "platform/files.h"
#include "platform/request_route.h"
#include "platform/windows/wide.h"

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

TRequestRoute gShowRequests;

HANDLE Native(const TFile& f) {
  return reinterpret_cast<HANDLE>(f.Handle());
}

// The show event of a lock file is named after the file's ID, which every
// spelling of the folder's path shares. It lives in the session's
// namespace: a program of another session is not found, so not asked.
std::wstring ShowEventName(const TFile& lockFile) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(Native(lockFile), &info)) return L"";
  wchar_t name[64];
  std::swprintf(name, 64, L"Local\\velm-show-%08lx-%08lx%08lx", info.dwVolumeSerialNumber,
                info.nFileIndexHigh, info.nFileIndexLow);
  return name;
}

// Another user's file, which this one may not write, is opened for reading:
// the lock works on it all the same.
HANDLE OpenLockFile(const std::wstring& path) {
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED) return h;
  return CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

struct TFolderLock::TImpl {
  TFile File;
  std::wstring ShowName;
  // Held: the event later programs set, and the waiter's end.
  HANDLE Show = nullptr;
  HANDLE Stop = nullptr;
  std::thread Waiter;

  ~TImpl() {
    if (Waiter.joinable()) {
      SetEvent(Stop);
      Waiter.join();
      UnlockFile(Native(File), 0, 0, 1, 0);
    }
    if (Show != nullptr) CloseHandle(Show);
    if (Stop != nullptr) CloseHandle(Stop);
  }

  void Wait() {
    const HANDLE events[] = {Show, Stop};
    while (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0)
      gShowRequests.Request();
  }
};

TFolderLock::TFolderLock() = default;
TFolderLock::TFolderLock(TFolderLock&&) noexcept = default;
TFolderLock& TFolderLock::operator=(TFolderLock&&) noexcept = default;
TFolderLock::~TFolderLock() = default;

TFolderLock::TFolderLock(const std::string& dir) : impl_(std::make_unique<TImpl>()) {
  TImpl& d = *impl_;
  const HANDLE h = OpenLockFile(Wide(dir + "velm.lock"));
  if (h == INVALID_HANDLE_VALUE) return;
  d.File = TFile(reinterpret_cast<TFile::THandle>(h));
  d.ShowName = ShowEventName(d.File);
  // The event is there before the lock is taken: a later program that
  // finds the lock taken finds the event too.
  d.Show = d.ShowName.empty() ? nullptr : CreateEventW(nullptr, FALSE, FALSE, d.ShowName.c_str());
  d.Stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (d.Show == nullptr || d.Stop == nullptr) return;
  OVERLAPPED at{};
  if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    claim_ = TFolderClaim::Held;
    d.Waiter = std::thread([&d] { d.Wait(); });
  } else if (GetLastError() == ERROR_LOCK_VIOLATION) {
    claim_ = TFolderClaim::Busy;
    // Only the holder's own handle may keep the event: one made here, for
    // a holder of another session, must not be found by the ask.
    CloseHandle(std::exchange(d.Show, nullptr));
  }
}

bool TFolderLock::AskHolderToShow() const {
  if (claim_ != TFolderClaim::Busy) return false;
  const HANDLE show = OpenEventW(EVENT_MODIFY_STATE, FALSE, impl_->ShowName.c_str());
  if (show == nullptr) return false;
  // This program was started by the user: the holder may take the front.
  AllowSetForegroundWindow(ASFW_ANY);
  const bool asked = SetEvent(show) != 0;
  CloseHandle(show);
  return asked;
}

void RouteShowRequests(std::function<void()> post) {
  gShowRequests.Route(std::move(post));
}
