/*
 * Checks how jobs pass from worker threads to the main thread through Synchronize. A worker posts
 * a job and stays blocked until the main thread has run it, so the main thread must keep serving
 * jobs while it waits for a worker. Exceptions travel back the same way, and a job posted by the
 * main thread runs directly. A last test compares the millisecond counter with the steady clock.
 */
#include "platform/main_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/mm_timer.h"
#include "pty_port.h"

namespace {

TEST(MainSync, JobsRunInTheMainThreadInOrder) {
  std::vector<int> seen;
  std::atomic<int> wakes{0};
  SetMainWakeHook([&] { ++wakes; });
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) {
      // The list needs no lock: both these jobs and the condition in ServeUntil run in the main
      // thread.
      Synchronize([&, i] {
        EXPECT_TRUE(IsMainThread());
        seen.push_back(i);
      });
    }
  });
  // Serving has to come before the join; joined first, the worker would wait for its job and the
  // main thread for the worker.
  EXPECT_TRUE(ServeUntil([&] { return seen.size() == 3; }));
  worker.join();
  // The hook refers to the local counter, so it is removed before that goes out of scope.
  SetMainWakeHook(nullptr);
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(wakes, 3);
}

TEST(MainSync, AnExceptionGoesBackToThePoster) {
  std::string caught;
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    try {
      Synchronize([] { throw std::runtime_error("handler failed"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    finished = true;
  });
  EXPECT_TRUE(ServeUntil([&] { return finished.load(); }));
  worker.join();
  EXPECT_EQ(caught, "handler failed");
}

TEST(MainSync, MainThreadRunsItsOwnJobAtOnce) {
  bool ran = false;
  Synchronize([&] { ran = true; });
  EXPECT_TRUE(ran);
}

// A body that hands over until told to stop: WaitFor must serve it to end.
class THandingThread : public TThread {
 public:
  // The wait belongs in this destructor, as Execute uses members that are gone by the time the
  // base class is destroyed.
  ~THandingThread() override {
    stop = true;
    WaitFor();
  }
  std::atomic<bool> stop{false};
  std::atomic<int> served{0};

 protected:
  void Execute() override {
    while (!stop) Synchronize([this] { ++served; });
  }
};

TEST(MainSync, WaitForServesAThreadBlockedInAHandOver) {
  auto t = std::make_unique<THandingThread>();
  t->Start(true);
  ASSERT_TRUE(WaitForJobs(5000));
  t.reset();  // would hang with a plain join
  SUCCEED();
}

TEST(MillisecondCounter, FollowsTheClock) {
  uint32_t a = timeGetTime();
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil(
      [&] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(30); }));
  uint32_t b = timeGetTime();
  // Unsigned subtraction stays right when the counter wraps: from 0xFFFFFFF0 to 0x10 is 32.
  EXPECT_GE(b - a, 29u);
  EXPECT_LT(b - a, 5000u);
}

}  // namespace
