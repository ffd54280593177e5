#include "python/borrow.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "base/dataset_lock.h"
#include "core/error.h"
#include "python/error_map.h"

namespace _gorvex {

namespace {

using Clock = std::chrono::steady_clock;

// How often a waiting thread takes the interpreter lock back to run signal
// handlers: Ctrl-C stops a wait within this.
constexpr auto kSignalPoll = std::chrono::milliseconds(100);

}  // namespace

bool BorrowFlag::held_by_this_thread(unsigned long ident) const {
  return (writer_ && writer_ident_ == ident) ||
         std::find(reader_idents_.begin(), reader_idents_.end(), ident) != reader_idents_.end();
}

bool BorrowFlag::acquire(Want want) {
  const unsigned long me = PyThread_get_thread_ident();
  const bool exclusive = want == Want::Exclusive;
  std::unique_lock<std::mutex> lock(mu_);
  // Nested shared use by one thread never waits (a writer queued meanwhile
  // would otherwise wait for this thread, and this thread for it).
  const bool reads_already =
      std::find(reader_idents_.begin(), reader_idents_.end(), me) != reader_idents_.end();
  auto can_take = [&] {
    if (exclusive) return !writer_ && readers_ == 0;
    return !writer_ && (writers_waiting_ == 0 || reads_already);
  };
  if (!can_take() && held_by_this_thread(me)) {
    lock.unlock();
    const std::string how = writer_ && writer_ident_ == me ? "being changed" : "being read";
    raise_invalid_argument(std::string("this ") + what_ + " is " + how + " by the same thread (an unfinished "
                           "call or iterator); it cannot be " + (exclusive ? "changed" : "read") +
                           " until that is done");
    return false;
  }
  if (!can_take()) {
    const Clock::time_point deadline = Clock::now() + kxbase::DatasetLock::wait_limit();
    if (exclusive) ++writers_waiting_;
    bool taken = false;
    for (;;) {
      lock.unlock();
      PyThreadState* saved = PyEval_SaveThread();
      lock.lock();
      taken = changed_.wait_for(lock, kSignalPoll, can_take);
      lock.unlock();
      PyEval_RestoreThread(saved);
      lock.lock();
      if (taken && can_take()) break;  // still free now that the interpreter lock is back
      taken = false;
      if (Clock::now() >= deadline) break;
      lock.unlock();
      const bool interrupted = PyErr_CheckSignals() != 0;
      lock.lock();
      if (interrupted) break;
    }
    if (exclusive) --writers_waiting_;
    if (!taken) {
      changed_.notify_all();  // readers held back by this writer may go
      lock.unlock();
      if (!PyErr_Occurred()) {
        to_py(gorvex::Error(kxbase::IoError(
            kxbase::IoErrorKind::TimedOut, std::string("another thread used this ") + what_ +
                                               " for longer than the lock wait limit (GORVEX_LOCK_TIMEOUT)")));
      }
      return false;
    }
  }
  if (exclusive) {
    writer_ = true;
    writer_ident_ = me;
  } else {
    ++readers_;
    reader_idents_.push_back(me);
  }
  return true;
}

bool BorrowFlag::acquire_shared() { return acquire(Want::Shared); }
bool BorrowFlag::acquire_exclusive() { return acquire(Want::Exclusive); }

void BorrowFlag::release_shared() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    --readers_;
    const unsigned long me = PyThread_get_thread_ident();
    auto it = std::find(reader_idents_.begin(), reader_idents_.end(), me);
    if (it == reader_idents_.end()) it = reader_idents_.begin();  // released on another thread
    if (it != reader_idents_.end()) reader_idents_.erase(it);
  }
  changed_.notify_all();
}

void BorrowFlag::release_exclusive() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    writer_ = false;
    writer_ident_ = 0;
  }
  changed_.notify_all();
}

}  // namespace _gorvex
