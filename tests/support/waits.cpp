/*
 * Polls a condition against a steady-clock deadline, testing it before the time, so one that
 * already holds succeeds even with ms 0. ServeUntil also runs pending jobs on the calling thread
 * before each test.
 */
#include <chrono>
#include <thread>

#include "platform/main_sync.h"
#include "pty_port.h"

using Clock = std::chrono::steady_clock;

bool WaitUntil(const std::function<bool()>& pred, int ms) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool ServeUntil(const std::function<bool()>& pred, int ms) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    RunPendingJobs();
    if (pred()) return true;
    if (Clock::now() >= deadline) return false;
    WaitForJobs(5);
  }
}
