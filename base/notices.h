// Notices: things a call did that its caller should hear about although the
// call succeeded (values a format could not hold whole and cut, say).
//
// The caller that can show them (the Python layer, as warnings) makes a
// Notices current for the thread doing the work (NoticeScope); work posts
// with post_notice(). With no Notices current a post is dropped. Posting is
// thread-safe, so a scope may be shared with helper threads of the same call.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kxbase {

class Notices {
 public:
  void post(std::string text) {
    std::lock_guard lock(mutex_);
    texts_.push_back(std::move(text));
  }
  // The notices posted so far, in order; the list is left empty.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(texts_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> texts_;
};

namespace notices_detail {
extern constinit thread_local Notices* current;
}

inline Notices* current_notices() noexcept { return notices_detail::current; }

// Posts to the Notices current on this thread, if any.
inline void post_notice(std::string text) {
  if (Notices* n = notices_detail::current) n->post(std::move(text));
}

// Makes `notices` current on this thread for the scope's lifetime; the
// previous one comes back after.
class NoticeScope {
 public:
  explicit NoticeScope(Notices* notices) noexcept : previous_(notices_detail::current) {
    notices_detail::current = notices;
  }
  ~NoticeScope() { notices_detail::current = previous_; }
  NoticeScope(const NoticeScope&) = delete;
  NoticeScope& operator=(const NoticeScope&) = delete;

 private:
  Notices* previous_;
};

}  // namespace kxbase
