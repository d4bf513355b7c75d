#include "platform/orderly_end.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

namespace {

int gPipe[2] = {-1, -1};
// Never destroyed: the reader thread may still wait on them while the
// program ends (a signal after the windows are gone), and destroying a
// condition that a thread waits on never returns.
std::mutex& gMutex = *new std::mutex;
std::condition_variable& gRouted = *new std::condition_variable;
std::function<void()>& gPost = *new std::function<void()>;

extern "C" void OnStopSignal(int) {
  const char byte = 1;
  // Only an async-signal-safe write; the reader thread does the rest.
  [[maybe_unused]] const ssize_t n = ::write(gPipe[1], &byte, 1);
}

// Waits for caught signals and posts each one once a route is there.
void ReadRequests() {
  for (;;) {
    pollfd p{gPipe[0], POLLIN, 0};
    if (::poll(&p, 1, -1) < 0) continue;
    std::unique_lock<std::mutex> lock(gMutex);
    gRouted.wait(lock, [] { return static_cast<bool>(gPost); });
    char byte;
    while (::read(gPipe[0], &byte, 1) > 0) {
    }
    gPost();
  }
}

}  // namespace

void InstallStopRequests() {
  std::signal(SIGXFSZ, SIG_IGN);
  if (gPipe[0] >= 0 || ::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

void RouteStopRequests(std::function<void()> post) {
  InstallStopRequests();
  static std::once_flag started;
  {
    std::lock_guard<std::mutex> g(gMutex);
    gPost = std::move(post);
  }
  gRouted.notify_all();
  if (gPipe[0] < 0) return;
  std::call_once(started, [] { std::thread(ReadRequests).detach(); });
}

void OnSessionEnd(std::function<void()>) {}
