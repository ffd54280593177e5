#include "base/thread_pool.h"

#include <sched.h>

#include "base/cancel.h"

#include <algorithm>
#include <atomic>
#include <exception>

namespace kxbase {

// A parallel_for in flight: indices are claimed from `next`; `done` counts
// finished calls so the issuing thread knows when to return.
//
// The loop body must not throw, but an allocation failure can. An exception
// escaping a worker would terminate the process, and one escaping the issuing
// thread would leave workers calling a destroyed function; so the first
// exception is kept, the remaining indices are skipped (still counted as done),
// and parallel_for rethrows it on the issuing thread once every call is over.
struct ThreadPool::Job {
  const std::function<void(size_t)>* f;
  std::function<void(size_t)> owned;  // the body of a submitted task; f points here
  size_t n;
  std::atomic<size_t> next{0};
  std::atomic<size_t> done{0};
  std::atomic<bool> failed{false};
  std::exception_ptr error;  // written once, by the thread that set `failed`
  // The issuing thread's cancellation token, current on every thread while it
  // runs this job's indices (nested loops inherit it). Once it is set the
  // remaining indices are skipped and the issuer throws Cancelled.
  CancelToken* token = nullptr;
  std::atomic<bool> skipped{false};
  std::mutex mu;
  std::condition_variable finished;

  // Claims and runs indices until none are left.
  void run_some() {
    CancelScope scope(token);
    size_t ran = 0;
    for (;;) {
      size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= n) break;
      ++ran;
      if (failed.load(std::memory_order_relaxed)) continue;
      if (token && token->cancelled()) {
        skipped.store(true, std::memory_order_relaxed);
        continue;
      }
      try {
        (*f)(i);
      } catch (...) {
        if (!failed.exchange(true, std::memory_order_acq_rel)) error = std::current_exception();
      }
    }
    if (ran && done.fetch_add(ran, std::memory_order_acq_rel) + ran == n) {
      std::lock_guard<std::mutex> lock(mu);
      finished.notify_all();
    }
  }
};

namespace {

// Logical processors this process may run on: the affinity mask when it can be
// read (a process pinned to 2 of 64 cores gets 2 threads), else the machine's.
size_t logical_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return size_t(n);
  }
  return std::max<size_t>(1, std::thread::hardware_concurrency());
}

}  // namespace

ThreadPool::ThreadPool(size_t threads) {
  if (threads == 0) threads = logical_processors();
  size_ = threads;
  for (size_t i = 1; i < threads; ++i) workers_.emplace_back([this] { worker_loop(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  for (auto& t : workers_) t.join();
}

void ThreadPool::worker_loop() {
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (stop_ && queue_.empty()) return;
      job = queue_.front();
      // Leave the job queued while indices remain so other idle workers join in.
      if (job->next.load(std::memory_order_relaxed) >= job->n) {
        queue_.pop_front();
        continue;
      }
    }
    job->run_some();
    std::lock_guard<std::mutex> lock(mu_);
    if (!queue_.empty() && queue_.front() == job) queue_.pop_front();
  }
}

// When the calling thread's work is cancelled (base/cancel.h) the loop stops
// as it does for an exception and throws Cancelled; it also checks on entry,
// so every loop is a cancellation point.
void ThreadPool::parallel_for(size_t n, const std::function<void(size_t)>& f) {
  if (n == 0) return;
  // Every loop is a place where cancelled work stops.
  throw_if_cancelled();
  if (size_ == 1 || n == 1) {
    for (size_t i = 0; i < n; ++i) {
      if (i) throw_if_cancelled();
      f(i);
    }
    return;
  }
  auto job = std::make_shared<Job>();
  job->f = &f;
  job->n = n;
  job->token = current_cancel_token();
  {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.push_back(job);
  }
  cv_.notify_all();
  job->run_some();
  std::unique_lock<std::mutex> lock(job->mu);
  job->finished.wait(lock, [&] { return job->done.load(std::memory_order_acquire) == n; });
  if (job->error) std::rethrow_exception(job->error);
  if (job->skipped.load(std::memory_order_relaxed)) throw Cancelled{};
}

void ThreadPool::submit(std::function<void()> task) {
  if (workers_.empty()) {
    try {
      task();
    } catch (...) {
    }
    return;
  }
  auto job = std::make_shared<Job>();
  job->owned = [t = std::move(task)](size_t) { t(); };
  job->f = &job->owned;
  job->n = 1;
  {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.push_back(std::move(job));
  }
  cv_.notify_one();
}

ThreadPool& global_pool() {
  static ThreadPool* pool = new ThreadPool(0);  // never destroyed: workers may outlive statics
  return *pool;
}

}  // namespace kxbase
