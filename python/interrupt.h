// Ctrl-C for core work.
//
// While the main thread runs core work with the interpreter lock released,
// SIGINT also sets the process's cancellation token (base/cancel.h), which
// that work and the pool loops it starts check between chunks. The work
// unwinds (an Interrupted error or kxbase::Cancelled), and the exception the
// call raises is whatever Python's own SIGINT handler raises, run through
// PyErr_CheckSignals: KeyboardInterrupt by default, a custom handler's
// exception when one is installed.
//
// Only the main thread's work is cancelled: Python runs signal handlers
// there alone, so that is where the exception belongs. Work of other threads
// carries no token and runs on.
#pragma once

#include <Python.h>

#include <optional>

#include "base/cancel.h"

namespace _gorvex {

// Arms the token for the work between construction and destruction: on the
// main thread, makes it current and chains a C-level SIGINT handler in front
// of Python's (unless SIGINT is ignored or left to its default, which stops
// the process anyway). Construct with the interpreter lock held, before it
// is released; elsewhere than the main thread it does nothing.
class InterruptScope {
 public:
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

  // The token to make current on a thread that runs this work for the
  // calling thread (a deeper stack); nullptr when not armed.
  kxbase::CancelToken* token() const { return token_; }

 private:
  kxbase::CancelToken* token_ = nullptr;
  bool chained_ = false;
  std::optional<kxbase::CancelScope> scope_;
};

// Forgets a signal left over from an earlier call (one that came after that
// call's last check: Python has raised it since). Called as each call into
// the module begins, not at each release of the lock, so that a signal met
// in one part of a call still stops the parts after it. Only the main
// thread's calls touch the token.
void begin_call() noexcept;

// Sets the exception of cancelled work: what the pending signal's handler
// raises, else KeyboardInterrupt. Takes the interpreter lock when needed.
// Always returns nullptr.
PyObject* raise_interrupted() noexcept;

}  // namespace _gorvex
