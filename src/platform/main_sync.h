// Hand-over of work from a thread to the main thread, and the thread class
// that uses it.
//
// A thread posts a job and blocks until the main thread has run it. The main
// thread runs queued jobs when woken: the program sets a wake-up hook (a
// queued call into its event loop) that calls RunPendingJobs.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

// Called from the posting thread after each job is queued.
void SetMainWakeHook(std::function<void()> hook);

// Runs fn in the main thread and waits until it has run; an exception it
// raises is thrown here. Called from the main thread, fn runs at once.
void Synchronize(const std::function<void()>& fn);

// Main thread: runs the jobs queued so far; returns how many ran.
int RunPendingJobs();

// Main thread: waits up to ms for a job to be queued; true when one is.
bool WaitForJobs(int ms);

// Main thread: serves jobs until done() is true. done is tested after every
// NotifyMainThread, so the party that makes it true must call that.
void ServeJobsUntil(const std::function<bool()>& done);
void NotifyMainThread();

bool IsMainThread();

// A thread whose body may hand work to the main thread. The owner stops the
// body its own way and then calls WaitFor, which serves hand-overs while it
// waits, so a body blocked in Synchronize always gets to its stop test.
class TThread {
 public:
  TThread() = default;
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;
  // A derived destructor must have called WaitFor.
  virtual ~TThread();

  // Starts the body; highPriority asks for the highest priority below
  // time-critical where the process may raise it.
  void Start(bool highPriority);
  // Main thread: waits until the body has ended, serving hand-overs.
  void WaitFor();
  bool Finished() const { return finished_; }

 protected:
  virtual void Execute() = 0;

 private:
  void Run(bool highPriority);

  std::thread thread_;
  std::atomic<bool> finished_{false};
};
