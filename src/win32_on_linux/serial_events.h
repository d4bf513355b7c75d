// Events of the serial layer: eventfd objects, manual or auto reset, and the
// completion of an overlapped record into its event.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include "win32_on_linux/handle_table.h"

namespace winserial {

struct TDevice;

struct TEventObj : TObject {
  int fd = -1;
  bool manualReset = true;
  std::mutex m;
  std::weak_ptr<TDevice> pendingDevice;  // a comm wait completes into this event
  ~TEventObj() override { close(fd); }

  void Set() {
    uint64_t one = 1;
    (void)!write(fd, &one, sizeof one);
  }
  void Reset() {
    uint64_t v;
    (void)!read(fd, &v, sizeof v);
  }
  // Takes the signal of an auto-reset event; a manual-reset one stays set.
  bool Take() {
    if (manualReset) return true;
    uint64_t v;
    return read(fd, &v, sizeof v) == sizeof v;
  }
};

// Completes a transfer: fills the record and its event and the count.
BOOL FinishTransfer(DWORD error, DWORD count, DWORD* done, OVERLAPPED* ov);

}  // namespace winserial
