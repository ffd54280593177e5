// Parallel parsing and formatting of the text grids (Esri ASCII, XYZ): the
// text is cut into chunks at separators, each chunk is handled on the worker
// pool, and results are put together in chunk order, so the outcome never
// depends on the number of threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/thread_pool.h"
#include "core/error.h"

namespace gorvex::drivers::common {

// Cuts `text` into about `parts` consecutive pieces, each ending just after a
// byte for which is_cut(byte) holds (or at the end of the text), so no piece
// splits a token or line. Always at least one piece.
template <class IsCut>
std::vector<std::string_view> cut_text(std::string_view text, size_t parts, IsCut is_cut) {
  std::vector<std::string_view> out;
  if (parts < 1) parts = 1;
  const size_t step = text.size() / parts + 1;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = std::min(text.size(), begin + step);
    while (end < text.size() && !is_cut(text[end - 1])) ++end;
    out.push_back(text.substr(begin, end - begin));
    begin = end;
  }
  if (out.empty()) out.push_back(text.substr(0, 0));
  return out;
}

// How many pieces a text of `bytes` is cut into: enough for every thread of
// the pool with some balance, none smaller than about 256 KiB.
inline size_t text_parts(size_t bytes) {
  const size_t threads = kxbase::global_pool().size();
  return std::max<size_t>(1, std::min(threads * 4, bytes / (256u << 10)));
}

// Formats items [0, n) in chunks of `per_chunk` on the pool; format(begin,
// end, out) appends the text of items [begin, end) to `out`. Each chunk's
// text goes to write(text) in order as soon as it and those before it are
// done: a few chunks per thread are held at a time, never the whole text.
template <class Format, class Write>
Result<void> format_chunks_into(size_t n, size_t per_chunk, Format format, Write write) {
  if (per_chunk == 0) per_chunk = 1;
  const size_t chunks = (n + per_chunk - 1) / per_chunk;
  kxbase::ThreadPool& pool = kxbase::global_pool();
  const size_t batch = std::max<size_t>(1, pool.size() * 2);
  std::vector<std::string> parts(std::min(batch, chunks));
  for (size_t first = 0; first < chunks; first += batch) {
    const size_t count = std::min(batch, chunks - first);
    pool.parallel_for(count, [&](size_t i) {
      const size_t begin = (first + i) * per_chunk;
      parts[i].clear();
      format(begin, std::min(n, begin + per_chunk), parts[i]);
    });
    for (size_t i = 0; i < count; ++i) KX_RETURN_IF_ERROR(write(std::string_view(parts[i])));
  }
  return {};
}

}  // namespace gorvex::drivers::common
