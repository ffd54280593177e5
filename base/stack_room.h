// How much of the calling thread's stack is left, and a way to run deep but
// capped work where there is enough. Recursive parsers of untrusted text
// check stack_has_room at every level next to their depth cap: a Python
// thread may run with a 256 KiB stack (`threading.stack_size`), where a cap
// sized for the main thread's 8 MiB would overflow it.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace kxbase {

#if defined(__SANITIZE_ADDRESS__)
// Instrumented frames are several times larger (redzones, no slot sharing).
inline constexpr size_t kSanitizerFactor = 8;
#else
inline constexpr size_t kSanitizerFactor = 1;
#endif

// Bytes kept free below the deepest check: one parser level plus the leaf
// work after it (number parsing, error text) must fit in it.
inline constexpr size_t kStackReserve = 64 * 1024 * (kSanitizerFactor > 1 ? 4 : 1);

// The stack the library's depth caps are sized for: every capped recursion
// (expression parsing and evaluation, document trees) fits in it.
inline constexpr size_t kDeepWorkStack = size_t{4} * 1024 * 1024 * kSanitizerFactor;

// True while more than `reserve` bytes of the calling thread's stack lie
// below the caller's frame. Always true where the thread's stack bounds are
// unknown (then the parser's depth cap is the only limit).
bool stack_has_room(size_t reserve = kStackReserve);

// Runs f on a new thread with a stack of `bytes` and waits for it; false
// when no such thread could be started.
bool run_on_new_stack(size_t bytes, const std::function<void()>& f);

// Runs f() where `bytes` of stack are free: on the calling thread when it has
// them, else on a helper thread with that stack while the caller waits. Deep
// but capped work then behaves the same on every thread. Exceptions pass
// through; where no thread can be started f runs here, guarded by the checks.
template <class F>
auto with_stack(size_t bytes, F&& f) -> decltype(f()) {
  using R = decltype(f());
  if (stack_has_room(bytes)) return f();
  std::exception_ptr failure;
  if constexpr (std::is_void_v<R>) {
    const bool ran = run_on_new_stack(bytes + kStackReserve, [&] {
      try {
        f();
      } catch (...) {
        failure = std::current_exception();
      }
    });
    if (!ran) return f();
    if (failure) std::rethrow_exception(failure);
  } else {
    std::optional<R> out;
    const bool ran = run_on_new_stack(bytes + kStackReserve, [&] {
      try {
        out.emplace(f());
      } catch (...) {
        failure = std::current_exception();
      }
    });
    if (!ran) return f();
    if (failure) std::rethrow_exception(failure);
    return std::move(*out);
  }
}

}  // namespace kxbase
