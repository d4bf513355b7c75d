/*
 * Lets other threads run functions in the main thread. Synchronize queues a pointer to a job on
 * its own stack and sleeps; RunPendingJobs takes the queue, runs the jobs unlocked and marks each
 * done under gMutex, which also guards the queue and the hook. TThread::WaitFor serves that queue
 * until the body has ended, so the two do not block each other.
 */
#include "platform/main_sync.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

#include "platform/thread_priority.h"

namespace {

struct TJob {
  const std::function<void()>* fn;
  std::exception_ptr error;
  bool done = false;
};

// Static initialisation runs in the main thread.
const std::thread::id gMainThread = std::this_thread::get_id();

std::mutex gMutex;
std::condition_variable gQueued;  // the main thread waits here
std::condition_variable gDone;    // posting threads wait here
std::deque<TJob*> gJobs;
std::function<void()> gWakeHook;

}  // namespace

void SetMainWakeHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> g(gMutex);
  gWakeHook = std::move(hook);
}

bool IsMainThread() {
  return std::this_thread::get_id() == gMainThread;
}

void Synchronize(const std::function<void()>& fn) {
  if (IsMainThread()) {
    fn();
    return;
  }
  TJob job{&fn, nullptr, false};
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> g(gMutex);
    gJobs.push_back(&job);
    // Copied under the lock but called after it, so a hook that itself takes gMutex does not
    // deadlock.
    wake = gWakeHook;
  }
  gQueued.notify_all();
  if (wake) wake();
  std::unique_lock<std::mutex> lock(gMutex);
  gDone.wait(lock, [&] { return job.done; });
  if (job.error) std::rethrow_exception(job.error);
}

int RunPendingJobs() {
  std::deque<TJob*> jobs;
  {
    std::lock_guard<std::mutex> g(gMutex);
    // Jobs queued while this batch runs wait for the next call.
    jobs.swap(gJobs);
  }
  int ran = 0;
  for (TJob* job : jobs) {
    std::exception_ptr error;
    try {
      (*job->fn)();
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> g(gMutex);
      job->error = error;
      // Once the lock is released the poster may return and its job is gone, so job must not be
      // touched after this block.
      job->done = true;
    }
    gDone.notify_all();
    ++ran;
  }
  return ran;
}

bool WaitForJobs(int ms) {
  std::unique_lock<std::mutex> lock(gMutex);
  return gQueued.wait_for(lock, std::chrono::milliseconds(ms), [] { return !gJobs.empty(); });
}

void ServeJobsUntil(const std::function<bool()>& done) {
  for (;;) {
    RunPendingJobs();
    std::unique_lock<std::mutex> lock(gMutex);
    gQueued.wait(lock, [&] { return !gJobs.empty() || done(); });
    // Jobs come before the end: even when done() is true, queued ones are run first.
    if (gJobs.empty()) return;
  }
}

// Passing through the mutex closes a gap: a waiter that has just found done() false is asleep
// before the notification is sent, so it cannot miss it.
void NotifyMainThread() {
  { std::lock_guard<std::mutex> g(gMutex); }
  gQueued.notify_all();
}

TThread::~TThread() {
  if (thread_.joinable()) thread_.join();
}

void TThread::Start(bool highPriority) {
  thread_ = std::thread([this, highPriority] { Run(highPriority); });
}

void TThread::WaitFor() {
  if (!thread_.joinable()) return;
  ServeJobsUntil([this] { return finished_.load(); });
  thread_.join();
}

void TThread::Run(bool highPriority) {
  // Best effort: without the right to raise it the thread keeps the normal level.
  if (highPriority) RaiseThreadPriority();
  try {
    Execute();
  } catch (...) {
    // A body ended by an exception ends like any other; nobody is told.
  }
  // Must be set before the notification, since WaitFor tests it on waking.
  finished_ = true;
  NotifyMainThread();
}
