// Per-object borrow state of the module's class instances.
//
// Reading members take a shared borrow, members that change an object (or
// read through its reader) an exclusive one, and keep it while the
// interpreter lock is released. A conflicting use from another thread fails
// at once with RuntimeError; nothing waits, so two threads can never
// deadlock on an object.
#pragma once

#include <Python.h>

#include <atomic>

namespace _gorvex {

class BorrowFlag {
 public:
  // Shared: refused while an exclusive borrow is held.
  bool try_shared() {
    int n = state_.load(std::memory_order_relaxed);
    while (n >= 0) {
      if (state_.compare_exchange_weak(n, n + 1, std::memory_order_acquire)) return true;
    }
    return false;
  }
  void release_shared() { state_.fetch_sub(1, std::memory_order_release); }

  // Exclusive: refused while any borrow is held.
  bool try_exclusive() {
    int expected = 0;
    return state_.compare_exchange_strong(expected, kExclusive, std::memory_order_acquire);
  }
  void release_exclusive() { state_.store(0, std::memory_order_release); }

 private:
  static constexpr int kExclusive = -1;
  // > 0: number of shared borrows; -1: exclusive; 0: free.
  std::atomic<int> state_{0};
};

// RAII borrows. Check ok() right after construction: when false the Python
// RuntimeError is already set and the caller returns nullptr.
class SharedBorrow {
 public:
  explicit SharedBorrow(BorrowFlag& f) : flag_(&f), ok_(f.try_shared()) {
    if (!ok_) PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
  }
  ~SharedBorrow() {
    if (ok_) flag_->release_shared();
  }
  SharedBorrow(const SharedBorrow&) = delete;
  SharedBorrow& operator=(const SharedBorrow&) = delete;
  bool ok() const { return ok_; }

 private:
  BorrowFlag* flag_;
  bool ok_;
};

class ExclusiveBorrow {
 public:
  explicit ExclusiveBorrow(BorrowFlag& f) : flag_(&f), ok_(f.try_exclusive()) {
    if (!ok_) PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
  }
  ~ExclusiveBorrow() {
    if (ok_) flag_->release_exclusive();
  }
  ExclusiveBorrow(const ExclusiveBorrow&) = delete;
  ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;
  bool ok() const { return ok_; }

 private:
  BorrowFlag* flag_;
  bool ok_;
};

}  // namespace _gorvex
