// The process-wide data-parallel worker pool.
//
// One pool sized to the logical processors, started on first use (never at
// import or static-initialisation time). parallel_for hands out indices from a
// shared counter; the calling thread works too, so a parallel_for issued from
// inside a worker (nested loops) always makes progress instead of deadlocking.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kxbase {

class ThreadPool {
 public:
  // threads == 0 means the number of logical processors. A pool of size 1 runs
  // everything on the calling thread.
  explicit ThreadPool(size_t threads = 0);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Number of threads that run work, the caller included.
  size_t size() const { return size_; }

  // Runs f(i) once for every i in [0, n) and returns when all calls are done.
  // f should not throw; callers record failures per index themselves. If it
  // does (e.g. std::bad_alloc), the remaining calls are skipped and the first
  // exception is rethrown here after every started call has finished.
  void parallel_for(size_t n, const std::function<void(size_t)>& f);

  // Queues `task` to run on a worker and returns at once (background warm-ups
  // such as building a lazily loaded table). A pool without worker threads
  // runs it on the calling thread. Exceptions thrown by the task are dropped.
  void submit(std::function<void()> task);

 private:
  struct Job;
  void worker_loop();

  size_t size_;
  std::vector<std::thread> workers_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Job>> queue_;
  bool stop_ = false;
};

// The one process-wide pool; built on first call.
ThreadPool& global_pool();

}  // namespace kxbase
