// AllowThreads: releases the interpreter lock for the lifetime of the guard.
//
// Core work runs inside one of these so other Python threads keep running.
// Nothing inside the guarded scope may touch a Python object; everything the
// core needs is converted before the guard is made.
#pragma once

#include <Python.h>

#include "base/stack_room.h"

namespace _gorvex {

class AllowThreads {
 public:
  AllowThreads() : state_(PyEval_SaveThread()) {}
  ~AllowThreads() { PyEval_RestoreThread(state_); }
  AllowThreads(const AllowThreads&) = delete;
  AllowThreads& operator=(const AllowThreads&) = delete;

 private:
  PyThreadState* state_;
};

// Runs f() with the interpreter lock released and returns its result. The
// work gets the stack the library's depth caps are sized for even when the
// calling Python thread was given a small one (`threading.stack_size`).
template <class F>
auto without_gil(F&& f) -> decltype(f()) {
  AllowThreads released;
  return kxbase::with_stack(kxbase::kDeepWorkStack, std::forward<F>(f));
}

}  // namespace _gorvex
