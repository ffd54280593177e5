#include "base/stack_room.h"

#include <pthread.h>

#include <cstdint>

namespace kxbase {
namespace {

// The lowest usable address of this thread's stack (stacks grow down on every
// platform we build for); 0 when unknown. Looked up once per thread: the main
// thread's lookup reads /proc/self/maps.
uintptr_t stack_floor() {
  thread_local const uintptr_t floor = [] {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return uintptr_t{0};
    void* low = nullptr;
    size_t size = 0;
    size_t guard = 0;
    const bool known = pthread_attr_getstack(&attr, &low, &size) == 0;
    pthread_attr_getguardsize(&attr, &guard);
    pthread_attr_destroy(&attr);
    if (!known || low == nullptr) return uintptr_t{0};
    // The reported range of a thread stack includes its guard page(s).
    return reinterpret_cast<uintptr_t>(low) + guard;
  }();
  return floor;
}

}  // namespace

bool stack_has_room(size_t reserve) {
  const uintptr_t floor = stack_floor();
  if (floor == 0) return true;
  // The frame address, not a local's: under AddressSanitizer locals may live
  // on a heap "fake stack".
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  return here > floor && here - floor > reserve;
}

}  // namespace kxbase

namespace kxbase {

bool run_on_new_stack(size_t bytes, const std::function<void()>& f) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  const bool sized = pthread_attr_setstacksize(&attr, bytes) == 0;
  auto body = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  pthread_t thread;
  const bool started =
      sized && pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&f)) == 0;
  pthread_attr_destroy(&attr);
  if (started) pthread_join(thread, nullptr);
  return started;
}

}  // namespace kxbase
