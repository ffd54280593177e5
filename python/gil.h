// AllowThreads: releases the interpreter lock for the lifetime of the guard.
//
// Core work runs inside one of these so other Python threads keep running.
// Nothing inside the guarded scope may touch a Python object; everything the
// core needs is converted before the guard is made.
#pragma once

#include <Python.h>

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

// Runs f() with the interpreter lock released and returns its result.
template <class F>
auto without_gil(F&& f) -> decltype(f()) {
  AllowThreads released;
  return f();
}

}  // namespace _gorvex
