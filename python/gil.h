// AllowThreads: releases the interpreter lock for the lifetime of the guard.
//
// Core work runs inside one of these so other Python threads keep running.
// Nothing inside the guarded scope may touch a Python object; everything the
// core needs is converted before the guard is made. On the main thread the
// work inside can be stopped by Ctrl-C (python/interrupt.h).
#pragma once

#include <Python.h>

#include "base/cancel.h"
#include "base/notices.h"
#include "base/stack_room.h"
#include "python/interrupt.h"

namespace _gorvex {

class AllowThreads {
 public:
  AllowThreads() : state_(PyEval_SaveThread()) {}
  ~AllowThreads() { PyEval_RestoreThread(state_); }
  AllowThreads(const AllowThreads&) = delete;
  AllowThreads& operator=(const AllowThreads&) = delete;

  kxbase::CancelToken* token() const { return interrupt_.token(); }

 private:
  InterruptScope interrupt_;  // made while the lock is still held
  PyThreadState* state_;
};

// Runs f() with the interpreter lock released and returns its result. The
// work gets the stack the library's depth caps are sized for even when the
// calling Python thread was given a small one (`threading.stack_size`).
template <class F>
auto without_gil(F&& f) -> decltype(f()) {
  kxbase::Notices* notices = kxbase::current_notices();
  AllowThreads released;
  // A deeper stack may mean another thread: it works under the same token
  // and posts to the same notices.
  kxbase::CancelToken* token = released.token();
  return kxbase::with_stack(kxbase::kDeepWorkStack, [&]() -> decltype(f()) {
    kxbase::CancelScope scope(token);
    kxbase::NoticeScope notice_scope(notices);
    return f();
  });
}

}  // namespace _gorvex
