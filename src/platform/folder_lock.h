// One program per folder of files. The first program on a folder locks the
// file velm.lock in it for its whole life; the system lets go of the lock
// however the program ends, so a file left by a crash, a kill or a power cut
// never blocks a start. A later program on the folder finds the lock taken,
// asks the holder to show its windows, and ends.
#pragma once

#include <functional>
#include <memory>
#include <string>

enum class TFolderClaim {
  None,  // no lock: velm.lock cannot be opened or locked
  Held,  // this program holds the folder
  Busy,  // another program holds it
};

class TFolderLock {
 public:
  // Holds nothing.
  TFolderLock();
  // Tries to lock the folder dir (ending in '/') at once, never waiting.
  // Show requests are caught from before the lock is taken, so no later
  // program asks a holder that cannot hear it. Locks are per object: a
  // second one on the same folder is busy, in the same program too.
  explicit TFolderLock(const std::string& dir);
  TFolderLock(TFolderLock&&) noexcept;
  TFolderLock& operator=(TFolderLock&&) noexcept;
  // Lets go of a held folder; velm.lock stays.
  ~TFolderLock();

  TFolderClaim Claim() const { return claim_; }
  // Busy: asks the holder to show its windows; false when it cannot be
  // asked (a program of another user or session, or on another computer).
  bool AskHolderToShow() const;

 private:
  struct TImpl;

  TFolderClaim claim_ = TFolderClaim::None;
  std::unique_ptr<TImpl> impl_;
};

// From now on each show request of a later program runs post, from another
// thread; one that came earlier runs it now. An empty post detaches it
// again; requests then wait. Requests that come together count once.
void RouteShowRequests(std::function<void()> post);
