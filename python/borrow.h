// Per-object borrow state of the module's class instances.
//
// Reading members take a shared borrow, members that change an object (or
// read through its reader) an exclusive one, and keep it while the
// interpreter lock is released. Shared borrows run together; a conflicting
// use from another thread waits for the holder, with the interpreter lock
// released (and, on the main thread, Ctrl-C still raising). A writer that
// waits goes before readers that come after it, so readers cannot starve it.
//
// What would wait forever fails at once with InvalidArgumentError naming the
// object: a thread asking for an object it already holds in a conflicting way
// (changing a layer while one of its own iterators reads it). A wait longer
// than the dataset lock limit (GORVEX_LOCK_TIMEOUT, 300 s) fails with
// GorvexIOError, so two threads that hold one object each and want the
// other's cannot hang for ever.
#pragma once

#include <Python.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace _gorvex {

class BorrowFlag {
 public:
  // `what` names the object in errors ("Raster", "Layer", ...).
  explicit BorrowFlag(const char* what = "object") : what_(what) {}
  BorrowFlag(const BorrowFlag&) = delete;
  BorrowFlag& operator=(const BorrowFlag&) = delete;

  // Both are called with the interpreter lock held and return false with a
  // Python exception set when the borrow was not taken.
  bool acquire_shared();
  bool acquire_exclusive();
  void release_shared();
  void release_exclusive();

 private:
  enum class Want { Shared, Exclusive };
  bool acquire(Want want);
  bool held_by_this_thread(unsigned long ident) const;  // with mu_ held

  const char* what_;
  std::mutex mu_;
  std::condition_variable changed_;
  int readers_ = 0;
  bool writer_ = false;
  int writers_waiting_ = 0;
  unsigned long writer_ident_ = 0;
  std::vector<unsigned long> reader_idents_;  // one entry per shared borrow
};

// RAII borrows. Check ok() right after construction: when false the Python
// exception is already set and the caller returns nullptr.
class SharedBorrow {
 public:
  explicit SharedBorrow(BorrowFlag& f) : flag_(&f), ok_(f.acquire_shared()) {}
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
  explicit ExclusiveBorrow(BorrowFlag& f) : flag_(&f), ok_(f.acquire_exclusive()) {}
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
