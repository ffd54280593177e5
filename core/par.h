// Data-parallel building blocks on the one process-wide worker pool.
//
// Every loop takes the pool as an optional first argument (the process-wide
// kxbase::global_pool() otherwise), so tests can pin the thread count. Loops
// that can fail collect (index, Error) pairs under one mutex and report the
// failure of the lowest index (first_error), so a parallel loop fails with the
// same error a sequential loop over the same input would have met first.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/io_error.h"
#include "base/result.h"
#include "base/thread_pool.h"
#include "core/error.h"

namespace gorvex::par {

// The failure list of one parallel loop.
class Failures {
 public:
  void record(size_t index, Error e) {
    std::lock_guard<std::mutex> lock(mu_);
    list_.emplace_back(index, std::move(e));
  }
  // The failure of the lowest index; none when nothing failed.
  std::optional<std::pair<size_t, Error>> take_first() {
    std::lock_guard<std::mutex> lock(mu_);
    return first_error(std::move(list_));
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<size_t, Error>> list_;
};

// Runs f(chunk_index, chunk) once per consecutive chunk of `chunk_len` elements
// (the last one shorter), chunk indices counting from 0 in slice order. Each
// chunk is owned by its call. A chunk_len of 0 is taken as 1.
template <class T, class F>
void chunks_mut(kxbase::ThreadPool& pool, std::span<T> data, size_t chunk_len, F&& f) {
  if (chunk_len == 0) chunk_len = 1;
  const size_t n = data.size();
  const size_t chunks = n / chunk_len + (n % chunk_len != 0);
  pool.parallel_for(chunks, [&](size_t c) {
    const size_t begin = c * chunk_len;
    f(c, data.subspan(begin, std::min(chunk_len, n - begin)));
  });
}
template <class T, class F>
void chunks_mut(std::span<T> data, size_t chunk_len, F&& f) {
  chunks_mut(kxbase::global_pool(), data, chunk_len, std::forward<F>(f));
}

// chunks_mut whose function returns Result<void>: every chunk runs; the error
// of the lowest failing chunk is returned.
template <class T, class F>
Result<void> try_chunks_mut(kxbase::ThreadPool& pool, std::span<T> data, size_t chunk_len, F&& f) {
  Failures failures;
  chunks_mut(pool, data, chunk_len, [&](size_t c, std::span<T> chunk) {
    Result<void> r = f(c, chunk);
    if (!r.ok()) failures.record(c, std::move(r).error());
  });
  if (auto first = failures.take_first()) return kxbase::Err(std::move(first->second));
  return {};
}
template <class T, class F>
Result<void> try_chunks_mut(std::span<T> data, size_t chunk_len, F&& f) {
  return try_chunks_mut(kxbase::global_pool(), data, chunk_len, std::forward<F>(f));
}

// Runs f(index, item) once per item, each item moved into its call.
template <class T, class F>
void for_each_owned(kxbase::ThreadPool& pool, std::vector<T> items, F&& f) {
  pool.parallel_for(items.size(), [&](size_t i) { f(i, std::move(items[i])); });
}
template <class T, class F>
void for_each_owned(std::vector<T> items, F&& f) {
  for_each_owned(kxbase::global_pool(), std::move(items), std::forward<F>(f));
}

// Runs f(i) -> Result<R> for i in [0, n) and returns the values in index
// order, or the error of the lowest failing index.
template <class F, class R = typename std::invoke_result_t<F&, size_t>::value_type>
Result<std::vector<R>> try_map(kxbase::ThreadPool& pool, size_t n, F&& f) {
  std::vector<std::optional<R>> slots(n);
  Failures failures;
  pool.parallel_for(n, [&](size_t i) {
    auto r = f(i);
    if (r.ok()) slots[i].emplace(std::move(r).value());
    else failures.record(i, std::move(r).error());
  });
  if (auto first = failures.take_first()) return kxbase::Err(std::move(first->second));
  std::vector<R> out;
  out.reserve(n);
  for (auto& s : slots) out.push_back(std::move(*s));
  return out;
}
template <class F>
auto try_map(size_t n, F&& f) {
  return try_map(kxbase::global_pool(), n, std::forward<F>(f));
}

// Files of at least this size are read by parallel positional reads...
inline constexpr uint64_t kParallelReadThreshold = 8u << 20;  // 8 MiB
// ...in chunks of this size.
inline constexpr uint64_t kParallelReadChunk = 2u << 20;  // 2 MiB

// What read_file did, for callers that want to know (tests, benchmarks).
struct ReadFileTrace {
  bool chunked = false;    // the parallel chunked read was attempted
  bool fell_back = false;  // ...and was dropped for a sequential read
  // Called after the chunks are read and before the size is checked again.
  std::function<void()> after_chunks;
};

using ReadResult = kxbase::Result<std::vector<uint8_t>, kxbase::IoError>;

// The whole file's bytes. Files of 8 MiB or more are read in 2 MiB chunks on
// the pool when it has more than one thread; a failed chunk or a file whose
// size changed meanwhile is read again sequentially.
ReadResult read_file(kxbase::ThreadPool& pool, const std::string& path, ReadFileTrace* trace = nullptr);
ReadResult read_file(const std::string& path);

}  // namespace gorvex::par
