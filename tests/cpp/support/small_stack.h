// Runs a function on a thread of a given stack size, as a Python thread
// started after `threading.stack_size(bytes)` would: parsers must hold their
// nesting caps there too.
#pragma once

#include <pthread.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>

namespace gorvex_test {

// Runs `f` to completion on a fresh thread with a `bytes` stack; false when
// the thread could not be started.
inline bool run_with_stack(size_t bytes, const std::function<void()>& f) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, bytes);
  auto body = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  pthread_t t;
  const bool started = pthread_create(&t, &attr, body, const_cast<std::function<void()>*>(&f)) == 0;
  pthread_attr_destroy(&attr);
  if (started) pthread_join(t, nullptr);
  return started;
}

// The stacks the parsers are tested on: the smallest a Python thread is
// commonly given and the size at which the unchecked parsers first failed.
inline constexpr size_t kSmallStacks[] = {256 * 1024, 1024 * 1024};

// Runs a parser on each small stack at its nesting cap, just past it and far
// past it. `outcome(depth)` parses a text nested `depth` levels and returns
// "ok" or the error's text. At the cap the parse succeeds or, when the stack
// is too small for it, is refused like a deeper text; past it, it is refused.
inline void expect_cap_holds_on_small_stacks(size_t cap, const std::function<std::string(size_t)>& outcome,
                                             const std::string& refusal) {
  for (size_t bytes : kSmallStacks) {
    std::string at_cap, past_cap, far_past;
    ASSERT_TRUE(run_with_stack(bytes, [&] {
      at_cap = outcome(cap);
      past_cap = outcome(cap + 1);
      far_past = outcome(cap * 100);
    }));
    if (at_cap != "ok") EXPECT_EQ(at_cap, refusal) << bytes;
    EXPECT_EQ(past_cap, refusal) << bytes;
    EXPECT_EQ(far_past, refusal) << bytes;
  }
}

}  // namespace gorvex_test
