/*
 * Keeps the table from handles to shared objects, turns errno values into Win32 codes and holds
 * each thread's last error. Register puts an object in, LookupObject hands out a shared reference,
 * and CloseHandle takes it out and then tears it down, so a call already holding a reference can
 * finish. The table's mutex is held only for the map itself.
 */
#include "win32_on_linux/handle_table.h"

#include <cerrno>
#include <map>
#include <mutex>

#include "win32_on_linux/comm_device.h"
#include "win32_on_linux/serial_events.h"
#include "win32_on_linux/serial_waits.h"

namespace winserial {

thread_local DWORD tLastError = ERROR_SUCCESS;

BOOL Fail(DWORD code) {
  tLastError = code;
  return FALSE;
}

DWORD FromErrno(int e) {
  switch (e) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case ENOTDIR:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EBUSY:
    // What flock gives for a port another opener holds.
    case EWOULDBLOCK:
      return ERROR_ACCESS_DENIED;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EINVAL:
    case ENOTTY:
      return ERROR_INVALID_PARAMETER;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EIO:
      return ERROR_DEVICE_NOT_CONNECTED;
    default:
      return ERROR_GEN_FAILURE;
  }
}

BOOL FailErrno() {
  return Fail(FromErrno(errno));
}

namespace {

std::mutex gTableMutex;
std::map<HANDLE, std::shared_ptr<TObject>> gTable;
// Counts up without going back to closed numbers, so a stale handle is not found.
HANDLE gNextHandle = 0x100;

}  // namespace

HANDLE Register(std::shared_ptr<TObject> obj) {
  std::lock_guard<std::mutex> g(gTableMutex);
  HANDLE h = gNextHandle++;
  gTable.emplace(h, std::move(obj));
  return h;
}

// Leaves the last error alone; Lookup sets it.
std::shared_ptr<TObject> LookupObject(HANDLE h) {
  std::lock_guard<std::mutex> g(gTableMutex);
  auto it = gTable.find(h);
  return it == gTable.end() ? nullptr : it->second;
}

}  // namespace winserial

using namespace winserial;

DWORD GetLastError() {
  return tLastError;
}
void SetLastError(DWORD code) {
  tLastError = code;
}

// A device ends its pending wait; an event drops the comm wait that would
// complete into it.
BOOL CloseHandle(HANDLE h) {
  std::shared_ptr<TObject> obj;
  {
    std::lock_guard<std::mutex> g(gTableMutex);
    auto it = gTable.find(h);
    if (it == gTable.end()) return Fail(ERROR_INVALID_HANDLE);
    obj = std::move(it->second);
    gTable.erase(it);
  }
  if (auto dev = std::dynamic_pointer_cast<TDevice>(obj)) {
    std::lock_guard<std::mutex> g(dev->m);
    // Set before Complete and Kick, so that a woken waiter's next Check gives
    // ERROR_OPERATION_ABORTED.
    dev->closed = true;
    dev->Release();
    if (dev->waitOv) dev->Complete(0, ERROR_OPERATION_ABORTED);
    dev->Kick();
  } else if (auto ev = std::dynamic_pointer_cast<TEventObj>(obj)) {
    Abandon(ev);
  }
  return TRUE;
}
