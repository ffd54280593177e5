#include "core/drivers/netcdf/chunked_read.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <hdf5.h>
#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <bit>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/fd.h"
#include "base/thread_pool.h"
#include "core/drivers/netcdf/byte_swap.h"
#include "core/drivers/netcdf/library_guard.h"
#include "geotiff_lib/compression/byte_codecs.h"

namespace gorvex::drivers::netcdf {

namespace {

// Grids of more chunk positions than this are left to the library (the
// positions are tracked one byte each).
constexpr uint64_t kMaxPositions = uint64_t{1} << 24;
// Scratch buffers larger than this are given back after each chunk.
constexpr size_t kKeptScratch = size_t{64} << 20;

// Per-thread scratch that keeps its memory between chunks of usual sizes.
class Scratch {
 public:
  unsigned char* get(size_t n) {
    if (buf_.size() < n) buf_.resize(n);
    return buf_.data();
  }
  void trim() {
    if (buf_.capacity() > kKeptScratch) std::vector<unsigned char>().swap(buf_);
  }

 private:
  std::vector<unsigned char> buf_;
};

// HDF5's shuffle, undone: byte b of value i was stored at b * n + i.
// Sixteen values at a time by interleaving the byte planes with SSE2
// unpacks (twice for 4-byte values, three times for 8-byte ones).
template <int W>
void unshuffle_fixed(const unsigned char* src, unsigned char* dst, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  auto load = [&](int b) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + b * n + i)); };
  auto store = [&](size_t at, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + at), v); };
  for (; i + 16 <= n; i += 16) {
    unsigned char* out = dst + i * W;
    if constexpr (W == 2) {
      const __m128i a = load(0), b = load(1);
      store(out - dst, _mm_unpacklo_epi8(a, b));
      store(out - dst + 16, _mm_unpackhi_epi8(a, b));
    } else if constexpr (W == 4) {
      const __m128i a = load(0), b = load(1), c = load(2), d = load(3);
      const __m128i ab_lo = _mm_unpacklo_epi8(a, b), ab_hi = _mm_unpackhi_epi8(a, b);
      const __m128i cd_lo = _mm_unpacklo_epi8(c, d), cd_hi = _mm_unpackhi_epi8(c, d);
      store(out - dst, _mm_unpacklo_epi16(ab_lo, cd_lo));
      store(out - dst + 16, _mm_unpackhi_epi16(ab_lo, cd_lo));
      store(out - dst + 32, _mm_unpacklo_epi16(ab_hi, cd_hi));
      store(out - dst + 48, _mm_unpackhi_epi16(ab_hi, cd_hi));
    } else {
      __m128i x[8][2];  // byte pairs: [pair][lo/hi]
      for (int p = 0; p < 4; ++p) {
        const __m128i a = load(2 * p), b = load(2 * p + 1);
        x[p][0] = _mm_unpacklo_epi8(a, b);  // values 0-7
        x[p][1] = _mm_unpackhi_epi8(a, b);  // values 8-15
      }
      for (int h = 0; h < 2; ++h) {
        // Bytes 0-3 and 4-7 of values 8h..8h+3 and 8h+4..8h+7.
        const __m128i lo03 = _mm_unpacklo_epi16(x[0][h], x[1][h]), hi03 = _mm_unpackhi_epi16(x[0][h], x[1][h]);
        const __m128i lo47 = _mm_unpacklo_epi16(x[2][h], x[3][h]), hi47 = _mm_unpackhi_epi16(x[2][h], x[3][h]);
        const size_t at = static_cast<size_t>(out - dst) + static_cast<size_t>(h) * 64;
        store(at, _mm_unpacklo_epi32(lo03, lo47));
        store(at + 16, _mm_unpackhi_epi32(lo03, lo47));
        store(at + 32, _mm_unpacklo_epi32(hi03, hi47));
        store(at + 48, _mm_unpackhi_epi32(hi03, hi47));
      }
    }
  }
#endif
  for (; i < n; ++i)
    for (int b = 0; b < W; ++b) dst[i * W + static_cast<size_t>(b)] = src[static_cast<size_t>(b) * n + i];
}

void unshuffle(const unsigned char* src, unsigned char* dst, size_t bytes, int width) {
  const size_t w = static_cast<size_t>(width), n = bytes / w;
  if (w == 1 || n <= 1) {
    std::memcpy(dst, src, bytes);
    return;
  }
  switch (width) {
    case 2: unshuffle_fixed<2>(src, dst, n); break;
    case 4: unshuffle_fixed<4>(src, dst, n); break;
    default: unshuffle_fixed<8>(src, dst, n); break;
  }
  std::memcpy(dst + n * w, src + n * w, bytes - n * w);  // a tail of less than one value stays
}

// The chunk grid: chunk positions per dimension, row-major position index.
struct Grid {
  std::vector<uint64_t> counts;
  uint64_t positions = 1;

  std::vector<uint64_t> origin(const ChunkedData& d, uint64_t index) const {
    std::vector<uint64_t> o(counts.size());
    for (size_t k = counts.size(); k-- > 0;) {
      o[k] = (index % counts[k]) * d.chunk[k];
      index /= counts[k];
    }
    return o;
  }
  bool on_grid(const ChunkedData& d, const std::vector<uint64_t>& origin) const {
    if (origin.size() != counts.size()) return false;
    for (size_t k = 0; k < counts.size(); ++k)
      if (origin[k] % d.chunk[k] != 0) return false;
    return true;
  }
  // None for an origin outside the dataset (on_grid holds).
  std::optional<uint64_t> index(const ChunkedData& d, const std::vector<uint64_t>& origin) const {
    uint64_t i = 0;
    for (size_t k = 0; k < counts.size(); ++k) {
      if (origin[k] >= d.shape[k]) return std::nullopt;
      i = i * counts[k] + origin[k] / d.chunk[k];
    }
    return i;
  }
};

// The runs of values a chunk contributes to the dataset: for each, where it
// starts in the dataset and in the chunk (values) and how many values it
// holds. Trailing dimensions the chunk spans whole are merged into one run.
template <class F>
void for_each_run(const ChunkedData& d, const std::vector<uint64_t>& origin, F&& f) {
  const size_t rank = d.shape.size();
  std::vector<uint64_t> extent(rank), out_stride(rank), chunk_stride(rank);
  for (size_t k = 0; k < rank; ++k) extent[k] = std::min(d.chunk[k], d.shape[k] - origin[k]);
  out_stride[rank - 1] = chunk_stride[rank - 1] = 1;
  for (size_t k = rank - 1; k-- > 0;) {
    out_stride[k] = out_stride[k + 1] * d.shape[k + 1];
    chunk_stride[k] = chunk_stride[k + 1] * d.chunk[k + 1];
  }
  // Dimensions from `inner` on are covered whole by every run.
  size_t inner = rank - 1;
  while (inner > 0 && d.chunk[inner] == d.shape[inner]) --inner;
  uint64_t run = 1;
  for (size_t k = inner; k < rank; ++k) run *= extent[k];
  uint64_t base = 0;
  for (size_t k = 0; k < rank; ++k) base += origin[k] * out_stride[k];
  std::vector<uint64_t> at(inner, 0);
  while (true) {
    uint64_t out = base, in = 0;
    for (size_t k = 0; k < inner; ++k) {
      out += at[k] * out_stride[k];
      in += at[k] * chunk_stride[k];
    }
    f(out, in, run);
    size_t k = inner;
    while (k > 0) {
      --k;
      if (++at[k] < extent[k]) break;
      at[k] = 0;
      if (k == 0) return;
    }
    if (inner == 0) return;
  }
}

// Reads what an unfiltered chunk contributes straight into the runs of the
// output with vectored reads; the bytes between runs (the padding of an edge
// chunk) go to a sink. False when the file ends early or a read fails.
bool read_runs(int fd, const ChunkedData& data, const StoredChunk& c, unsigned char* out) {
  thread_local std::vector<unsigned char> sink;
  const uint64_t width = static_cast<uint64_t>(data.width);
  std::vector<iovec> iov;
  uint64_t at = c.address;  // file offset of the first byte of iov
  uint64_t done = 0;        // chunk bytes covered so far
  bool ok = true;
  auto flush = [&] {
    if (!ok || iov.empty()) return;
    size_t first = 0;
    while (first < iov.size()) {
      const int n = static_cast<int>(std::min<size_t>(iov.size() - first, IOV_MAX));
      const ssize_t r = ::preadv(fd, iov.data() + first, n, static_cast<off_t>(at));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        ok = false;
        return;
      }
      at += static_cast<uint64_t>(r);
      // Past the buffers filled whole; a partly filled one continues.
      size_t left = static_cast<size_t>(r);
      while (first < iov.size() && left >= iov[first].iov_len) left -= iov[first++].iov_len;
      if (left > 0) {
        iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
        iov[first].iov_len -= left;
      }
    }
    iov.clear();
  };
  for_each_run(data, c.origin, [&](uint64_t to, uint64_t from, uint64_t n) {
    const uint64_t begin = from * width, bytes = n * width;
    if (begin > done) {
      const uint64_t gap = begin - done;
      if (sink.size() < gap) sink.resize(static_cast<size_t>(std::min<uint64_t>(gap, kKeptScratch)));
      for (uint64_t g = gap; g > 0;) {
        const uint64_t piece = std::min<uint64_t>(g, sink.size());
        iov.push_back(iovec{sink.data(), static_cast<size_t>(piece)});
        g -= piece;
      }
    }
    iov.push_back(iovec{out + to * width, static_cast<size_t>(bytes)});
    done = begin + bytes;
    if (iov.size() >= 4 * IOV_MAX) flush();
  });
  flush();
  return ok;
}

// A dataset opened through the library for the length of one read, for
// datasets with too many chunks to list at open. Every call, closing
// included, holds the library lock; the lock is let go between batches.
class LibraryDataset {
 public:
  static std::unique_ptr<LibraryDataset> open(const std::string& path, const std::string& name) {
    LibraryLock lock;
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (file < 0) return nullptr;
    const hid_t ds = H5Dopen2(file, name.c_str(), H5P_DEFAULT);
    if (ds < 0) {
      H5Fclose(file);
      return nullptr;
    }
    return std::unique_ptr<LibraryDataset>(new LibraryDataset(file, ds));
  }
  ~LibraryDataset() {
    LibraryLock lock;
    H5Dclose(ds_);
    H5Fclose(file_);
  }
  LibraryDataset(const LibraryDataset&) = delete;
  LibraryDataset& operator=(const LibraryDataset&) = delete;

  // The stored chunks in grid order, `address` 0; none unless every stored
  // chunk is found on the grid.
  std::optional<std::vector<StoredChunk>> list(const ChunkedData& data, const Grid& grid) {
    LibraryLock lock;
    std::vector<StoredChunk> out;
    for (uint64_t p = 0; p < grid.positions; ++p) {
      std::vector<uint64_t> origin = grid.origin(data, p);
      std::vector<hsize_t> at(origin.begin(), origin.end());
      hsize_t size = 0;
      // The library reports a chunk never written as a failure; the count
      // of stored chunks below tells those apart from real ones.
      if (H5Dget_chunk_storage_size(ds_, at.data(), &size) < 0 || size == 0) continue;
      out.push_back(StoredChunk{std::move(origin), 0, 0, size});
    }
    const hid_t space = H5Dget_space(ds_);
    if (space < 0) return std::nullopt;
    hsize_t stored = 0;
    const bool all = H5Dget_num_chunks(ds_, space, &stored) >= 0 && stored == out.size();
    H5Sclose(space);
    if (!all) return std::nullopt;
    return out;
  }

  // The raw bytes of chunks[first, last) into `to`, one after another;
  // their filter masks into the chunks.
  bool fetch(std::vector<StoredChunk>& chunks, const std::vector<size_t>& order, size_t first, size_t last,
             unsigned char* to) {
    LibraryLock lock;
    for (size_t i = first; i < last; ++i) {
      StoredChunk& c = chunks[order[i]];
      std::vector<hsize_t> at(c.origin.begin(), c.origin.end());
      uint32_t mask = 0;
      if (H5Dread_chunk(ds_, H5P_DEFAULT, at.data(), &mask, to) < 0) return false;
      c.skipped = mask;
      to += c.size;
    }
    return true;
  }

 private:
  LibraryDataset(hid_t file, hid_t ds) : file_(file), ds_(ds) {}
  hid_t file_, ds_;
};

// Chunk bytes fetched through the library at a time: the buffer is reused,
// and the library lock is free while a batch is decoded.
constexpr uint64_t kBatchBytes = uint64_t{32} << 20;

}  // namespace

uint32_t fletcher32(std::span<const unsigned char> bytes) {
  const unsigned char* p = bytes.data();
  size_t words = bytes.size() / 2;
  uint32_t sum1 = 0, sum2 = 0;
  // 360 words is the most that can be summed before the sums overflow.
  while (words > 0) {
    size_t n = std::min<size_t>(words, 360);
    words -= n;
    for (; n > 0; --n, p += 2) {
      sum1 += static_cast<uint32_t>(p[0]) << 8 | p[1];
      sum2 += sum1;
    }
    sum1 = (sum1 & 0xffff) + (sum1 >> 16);
    sum2 = (sum2 & 0xffff) + (sum2 >> 16);
  }
  if (bytes.size() % 2 != 0) {
    sum1 += static_cast<uint32_t>(*p) << 8;
    sum2 += sum1;
    sum1 = (sum1 & 0xffff) + (sum1 >> 16);
    sum2 = (sum2 & 0xffff) + (sum2 >> 16);
  }
  sum1 = (sum1 & 0xffff) + (sum1 >> 16);
  sum2 = (sum2 & 0xffff) + (sum2 >> 16);
  return sum2 << 16 | sum1;
}

bool unfilter_chunk(const ChunkedData& data, uint32_t skipped, std::span<const unsigned char> stored,
                    unsigned char* out) {
  thread_local Scratch scratch[2];
  const uint64_t want = data.chunk_bytes();
  const size_t n = data.filters.size();
  auto active = [&](size_t k) { return k >= 32 || (skipped >> k & 1) == 0; };
  // The checksums appended before filter k was applied.
  auto checksums_before = [&](size_t k) {
    uint64_t c = 0;
    for (size_t j = 0; j < k; ++j) c += active(j) && data.filters[j] == ChunkFilter::Fletcher32;
    return c;
  };
  auto last_stage = [&](size_t k) {
    for (size_t j = 0; j < k; ++j)
      if (active(j)) return false;
    return true;
  };
  std::span<const unsigned char> cur = stored;
  int free_buf = 0;
  bool ok = true;
  for (size_t k = n; k-- > 0 && ok;) {
    if (!active(k)) continue;
    switch (data.filters[k]) {
      case ChunkFilter::Fletcher32: {
        if (cur.size() < 4) return false;
        const unsigned char* sum = cur.data() + cur.size() - 4;
        const uint32_t stored_sum = static_cast<uint32_t>(sum[0]) | static_cast<uint32_t>(sum[1]) << 8 |
                                    static_cast<uint32_t>(sum[2]) << 16 | static_cast<uint32_t>(sum[3]) << 24;
        cur = cur.first(cur.size() - 4);
        ok = fletcher32(cur) == stored_sum;
        break;
      }
      case ChunkFilter::Deflate: {
        const uint64_t cap = want + 4 * checksums_before(k);
        unsigned char* to = last_stage(k) && cap == want ? out : scratch[free_buf].get(static_cast<size_t>(cap));
        size_t got = 0;
        libdeflate_decompressor* inflater = kxgeotiff::compression::thread_decompressor();
        ok = libdeflate_zlib_decompress(inflater, cur.data(), cur.size(), to, static_cast<size_t>(cap), &got) ==
             LIBDEFLATE_SUCCESS;
        cur = std::span<const unsigned char>(to, got);
        if (to != out) free_buf ^= 1;
        break;
      }
      case ChunkFilter::Shuffle: {
        unsigned char* to = last_stage(k) && cur.size() == want ? out : scratch[free_buf].get(cur.size());
        unshuffle(cur.data(), to, cur.size(), data.width);
        cur = std::span<const unsigned char>(to, cur.size());
        if (to != out) free_buf ^= 1;
        break;
      }
    }
  }
  if (ok && cur.size() == want && cur.data() != out) std::memcpy(out, cur.data(), static_cast<size_t>(want));
  scratch[0].trim();
  scratch[1].trim();
  return ok && cur.size() == want;
}

namespace {

kxbase::Result<void, std::string> read_chunked_unguarded(const std::string& path, uint64_t file_size,
                                                         const ChunkedData& data, void* dst) {
  const size_t rank = data.shape.size();
  if (rank == 0 || data.chunk.size() != rank) return kxbase::Err(std::string("no chunk shape"));
  Grid grid;
  for (size_t k = 0; k < rank; ++k) {
    if (data.shape[k] == 0) return {};
    const uint64_t count = (data.shape[k] - 1) / data.chunk[k] + 1;
    grid.counts.push_back(count);
    if (grid.positions > kMaxPositions / count) return kxbase::Err(std::string("too many chunk positions"));
    grid.positions *= count;
  }
  const uint64_t chunk_bytes = data.chunk_bytes();
  uint64_t out_bytes = static_cast<uint64_t>(data.width);
  for (const uint64_t n : data.shape) out_bytes = n > std::numeric_limits<uint64_t>::max() / out_bytes ? 0 : out_bytes * n;
  // A chunk far larger than its variable is damage (or a layout better left
  // to the library): its buffers would be allocated on every thread.
  if (out_bytes == 0 || chunk_bytes > std::max<uint64_t>(out_bytes, kKeptScratch))
    return kxbase::Err(std::string("chunks far larger than the variable"));
  // Each chunk in work holds up to four chunk-sized buffers (stored bytes,
  // two filter stages, the result): big chunks are decoded a few at a time.
  const uint64_t per_wave = std::max<uint64_t>(1, std::max<uint64_t>(out_bytes, uint64_t{1} << 30) / (4 * chunk_bytes));
  auto in_waves = [&](size_t n, const std::function<void(size_t)>& f) {
    for (size_t first = 0; first < n; first += static_cast<size_t>(per_wave)) {
      const size_t count = std::min<size_t>(n - first, static_cast<size_t>(per_wave));
      kxbase::global_pool().parallel_for(count, [&](size_t i) { f(first + i); });
    }
  };

  // The chunks: listed at open, or found through the library now.
  std::unique_ptr<LibraryDataset> library;
  std::vector<StoredChunk> listed;
  if (!data.chunks) {
    library = LibraryDataset::open(path, data.dataset);
    if (!library) return kxbase::Err(std::string("the dataset does not open"));
    auto found = library->list(data, grid);
    if (!found) return kxbase::Err(std::string("the stored chunks are not all found"));
    listed = std::move(*found);
  } else {
    listed = *data.chunks;
  }

  // Every chunk on the grid once, its bytes inside the file.
  std::vector<uint8_t> stored(static_cast<size_t>(grid.positions), 0);
  std::vector<size_t> kept;
  uint64_t batch_max = 0, running = 0;
  for (size_t i = 0; i < listed.size(); ++i) {
    const StoredChunk& c = listed[i];
    if (!grid.on_grid(data, c.origin)) return kxbase::Err(std::string("a chunk off the grid"));
    const auto at = grid.index(data, c.origin);
    if (!at) continue;  // beyond a shrunk extent: the library ignores it too
    if (stored[*at]) return kxbase::Err(std::string("a chunk stored twice"));
    if (c.size > file_size || (!library && c.address > file_size - c.size))
      return kxbase::Err(std::string("a chunk past the end of the file"));
    stored[*at] = 1;
    kept.push_back(i);
    running = running + c.size > kBatchBytes ? c.size : running + c.size;
    batch_max = std::max(batch_max, running);
  }
  std::vector<uint64_t> missing;
  if (kept.size() < grid.positions) {
    if (data.fill.size() != static_cast<size_t>(data.width)) return kxbase::Err(std::string("chunks never written"));
    // The buffer comes zeroed: a zero fill value needs no work.
    if (std::any_of(data.fill.begin(), data.fill.end(), [](unsigned char b) { return b != 0; }))
      for (uint64_t p = 0; p < grid.positions; ++p)
        if (!stored[p]) missing.push_back(p);
  }

  auto* out = static_cast<unsigned char*>(dst);
  const size_t width = static_cast<size_t>(data.width);
  const bool swap = data.big_endian != (std::endian::native == std::endian::big) && width > 1;
  std::mutex mu;
  std::string problem;
  auto fail = [&](std::string why) {
    std::lock_guard<std::mutex> lock(mu);
    if (problem.empty() || why == kShortUnfilteredChunk) problem = std::move(why);
  };
  // A task that runs out of memory fails the read instead of the process.
  auto guarded = [&](auto&& body) {
    return [&, body](size_t i) {
      try {
        body(i);
      } catch (const std::bad_alloc&) {
        fail("not enough memory for a chunk");
      }
    };
  };
  auto filtered = [&](const StoredChunk& c) {
    for (size_t k = 0; k < data.filters.size(); ++k)
      if (k >= 32 || (c.skipped >> k & 1) == 0) return true;
    return false;
  };
  // One stored chunk's bytes decoded and copied into place.
  auto place = [&](const StoredChunk& c, const unsigned char* bytes) {
    thread_local Scratch decoded;
    const unsigned char* values = bytes;
    if (filtered(c)) {
      unsigned char* buf = decoded.get(static_cast<size_t>(chunk_bytes));
      if (!unfilter_chunk(data, c.skipped, {bytes, static_cast<size_t>(c.size)}, buf))
        return fail("a chunk does not decode");
      values = buf;
    } else if (c.size < chunk_bytes) {
      return fail(kShortUnfilteredChunk);
    } else if (c.size != chunk_bytes) {
      return fail("an unfiltered chunk of the wrong size");
    }
    for_each_run(data, c.origin, [&](uint64_t to, uint64_t from, uint64_t n) {
      if (swap) swap_copy(out + to * width, values + from * width, static_cast<size_t>(n), data.width);
      else std::memcpy(out + to * width, values + from * width, static_cast<size_t>(n * width));
    });
    decoded.trim();
  };

  kxbase::global_pool().parallel_for(missing.size(), [&](size_t task) {
    const std::vector<uint64_t> origin = grid.origin(data, missing[task]);
    for_each_run(data, origin, [&](uint64_t to, uint64_t, uint64_t n) {
      unsigned char* p = out + to * width;
      for (uint64_t i = 0; i < n; ++i) std::memcpy(p + i * width, data.fill.data(), width);
    });
  });

  if (library) {
    // Batches of chunks fetched under the lock, decoded on the pool.
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[static_cast<size_t>(std::max<uint64_t>(batch_max, 1))]);
    for (size_t first = 0; first < kept.size() && problem.empty();) {
      size_t last = first;
      uint64_t bytes = 0;
      std::vector<uint64_t> offsets;
      while (last < kept.size() && (last == first || bytes + listed[kept[last]].size <= kBatchBytes)) {
        offsets.push_back(bytes);
        bytes += listed[kept[last]].size;
        ++last;
      }
      if (!library->fetch(listed, kept, first, last, buffer.get())) return kxbase::Err(std::string("a chunk is unreadable"));
      in_waves(last - first, guarded([&](size_t i) { place(listed[kept[first + i]], buffer.get() + offsets[i]); }));
      first = last;
    }
  } else {
    const kxbase::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.ok()) return kxbase::Err(std::string(std::strerror(errno)));
    const int fd = file.get();
    in_waves(kept.size(), guarded([&](size_t task) {
      thread_local Scratch raw;
      const StoredChunk& c = listed[kept[task]];
      // An unfiltered chunk is read straight into place: one vectored read
      // puts each run where it belongs (and the padding of an edge chunk
      // into a sink), so its bytes are copied once.
      if (!filtered(c) && c.size == chunk_bytes) {
        if (!read_runs(fd, data, c, out)) return fail("a chunk is unreadable");
        if (swap)
          for_each_run(data, c.origin, [&](uint64_t to, uint64_t, uint64_t n) {
            swap_copy(out + to * width, out + to * width, static_cast<size_t>(n), data.width);
          });
        return;
      }
      unsigned char* buf = raw.get(static_cast<size_t>(c.size));
      if (!kxbase::pread_all(fd, buf, c.size, c.address)) return fail("a chunk is unreadable");
      place(c, buf);
      raw.trim();
    }));
  }
  if (!problem.empty()) return kxbase::Err(problem);
  return {};
}

}  // namespace

kxbase::Result<void, std::string> read_chunked(const std::string& path, uint64_t file_size, const ChunkedData& data,
                                               void* dst) {
  try {
    return read_chunked_unguarded(path, file_size, data, dst);
  } catch (const std::bad_alloc&) {
    return kxbase::Err(std::string("not enough memory for the chunks"));
  }
}

}  // namespace gorvex::drivers::netcdf
