// The serial layer's handle table and last-error code, shared by its pieces:
// devices and events are objects behind small integer handles, so a closed or
// unknown handle fails with ERROR_INVALID_HANDLE instead of touching freed memory.
#pragma once

#include <memory>

#include "win32_on_linux/winapi.h"

namespace winserial {

extern thread_local DWORD tLastError;

BOOL Fail(DWORD code);
DWORD FromErrno(int e);
BOOL FailErrno();

struct TObject {
  virtual ~TObject() = default;
};

HANDLE Register(std::shared_ptr<TObject> obj);
// The object behind h; null (and ERROR_INVALID_HANDLE) when there is none.
std::shared_ptr<TObject> LookupObject(HANDLE h);

template <typename T>
std::shared_ptr<T> Lookup(HANDLE h) {
  std::shared_ptr<T> obj = std::dynamic_pointer_cast<T>(LookupObject(h));
  if (!obj) tLastError = ERROR_INVALID_HANDLE;
  return obj;
}

}  // namespace winserial
