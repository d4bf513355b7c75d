// Holds the lock of the folder argv[1] as the program does, for tests in
// another process: prints its claim (held, busy or none), then "shown" per show request, and
// waits until it is killed.
#include <unistd.h>

#include <cstdio>

#include "platform/folder_lock.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const TFolderLock lock(argv[1]);
  RouteShowRequests([] {
    std::puts("shown");
    std::fflush(stdout);
  });
  switch (lock.Claim()) {
    case TFolderClaim::Held:
      std::puts("held");
      break;
    case TFolderClaim::Busy:
      std::puts("busy");
      break;
    case TFolderClaim::None:
      std::puts("none");
      break;
  }
  std::fflush(stdout);
  for (;;) pause();
}
