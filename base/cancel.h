// Cancellation of long work: a token per piece of work, checked between
// chunks.
//
// The thread that starts cancellable work makes a token current for itself
// (CancelScope); the worker pool carries the issuing thread's token to the
// workers that run its loop, so every chunk of that work sees the same one.
// Whoever wants the work stopped (a signal handler, a test) sets the token;
// the work notices at its next check and unwinds: loops that return Results
// fail with their library's "interrupted" error, and a parallel loop whose
// remaining chunks were skipped throws Cancelled from the issuing thread.
//
// A check is one thread-local read and one relaxed atomic load, cheap enough
// for every chunk. Setting a token is async-signal-safe.
#pragma once

#include <atomic>

namespace kxbase {

class CancelToken {
 public:
  // Async-signal-safe: a lock-free atomic store.
  void cancel() noexcept { flag_.store(true, std::memory_order_relaxed); }
  void reset() noexcept { flag_.store(false, std::memory_order_relaxed); }
  bool cancelled() const noexcept { return flag_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> flag_{false};
  static_assert(std::atomic<bool>::is_always_lock_free);
};

namespace cancel_detail {
// constinit: no dynamic initialisation, so accesses need no TLS init call.
extern constinit thread_local CancelToken* current;
}

// The token of the work this thread is doing; nullptr when it cannot be
// cancelled.
inline CancelToken* current_cancel_token() noexcept { return cancel_detail::current; }

// True when the work this thread is doing has been cancelled.
inline bool cancel_requested() noexcept {
  const CancelToken* t = cancel_detail::current;
  return t && t->cancelled();
}

// Makes `token` current on this thread for the scope's lifetime (nullptr:
// nothing is cancellable in the scope); the previous one comes back after.
class CancelScope {
 public:
  explicit CancelScope(CancelToken* token) noexcept : previous_(cancel_detail::current) {
    cancel_detail::current = token;
  }
  ~CancelScope() { cancel_detail::current = previous_; }
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  CancelToken* previous_;
};

// Thrown by ThreadPool::parallel_for when the work was cancelled and some of
// its indices were skipped. Deliberately not a std::exception: handlers that
// turn a library's exceptions into errors let it pass to the caller that
// started the work.
struct Cancelled {};

// Throws Cancelled when the current work was cancelled: for loops whose
// callers cannot carry an error.
inline void throw_if_cancelled() {
  if (cancel_requested()) throw Cancelled{};
}

}  // namespace kxbase
