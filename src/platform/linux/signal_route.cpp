#include "platform/linux/signal_route.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <thread>

namespace {

// The write end of the pipe of each caught signal.
int gWriteEnd[NSIG];

extern "C" void OnSignal(int sig) {
  const char byte = 1;
  // Only an async-signal-safe write; the reader thread does the rest.
  [[maybe_unused]] const ssize_t n = ::write(gWriteEnd[sig], &byte, 1);
}

}  // namespace

void TSignalRoute::Catch(std::initializer_list<int> sigs) {
  if (pipe_[0] >= 0 || ::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (const int sig : sigs) {
    gWriteEnd[sig] = pipe_[1];
    sigaction(sig, &sa, nullptr);
  }
}

void TSignalRoute::Route(std::function<void()> post) {
  requests_.Route(std::move(post));
  if (pipe_[0] < 0) return;
  std::call_once(started_, [this] { std::thread([this] { Read(); }).detach(); });
}

// Signals that came together count once.
void TSignalRoute::Read() {
  for (;;) {
    pollfd p{pipe_[0], POLLIN, 0};
    if (::poll(&p, 1, -1) < 0) continue;
    char byte;
    while (::read(pipe_[0], &byte, 1) > 0) {
    }
    requests_.Request();
  }
}
