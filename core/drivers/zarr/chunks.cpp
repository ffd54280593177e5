#include "core/drivers/zarr/chunks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <bit>
#include <type_traits>

#include "core/geotiff/chunk_encode.h"
#include "core/par.h"
#include "core/sample_buffer.h"

namespace gorvex::drivers::zarr {

static_assert(std::endian::native == std::endian::little, "chunk buffers hold little-endian samples in place");
namespace {

constexpr uint64_t kMax = UINT64_MAX;

uint64_t sat_mul(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? kMax : r;
}
uint64_t sat_add(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? kMax : r;
}

uint64_t product(std::span<const uint64_t> v) {
  uint64_t p = 1;
  for (uint64_t x : v) p = sat_mul(p, x);
  return p;
}

uint64_t ceil_div(uint64_t a, uint64_t b) { return a / b + (a % b != 0); }

// A chunk file: its bytes, or nothing when it does not exist, or the error
// of any other failure (a directory in its place, a read error).
struct ChunkFile {
  bool missing = false;
  Bytes bytes;
};

Result<ChunkFile> read_chunk_file(const std::string& path) {
  // Non-blocking: a FIFO in place of a chunk must not hang the read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return ChunkFile{true, {}};
    return kxbase::Err(Error(kxbase::IoError::last_os_error()));
  }
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close_fd{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return kxbase::Err(Error(kxbase::IoError::last_os_error()));
  if (S_ISDIR(st.st_mode)) return kxbase::Err(Error(kxbase::IoError::from_errno(EISDIR)));
  if (!S_ISREG(st.st_mode)) return kxbase::Err(Error(kxbase::IoError(kxbase::IoErrorKind::InvalidInput, "not a regular file")));
  ChunkFile out;
  out.bytes = take_buffer();
  out.bytes.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  for (;;) {
    if (got == out.bytes.size()) {
      // The file may have grown: read until the end.
      uint8_t probe;
      const ssize_t r = ::read(fd, &probe, 1);
      if (r < 0) {
        if (errno == EINTR) continue;
        return kxbase::Err(Error(kxbase::IoError::last_os_error()));
      }
      if (r == 0) break;
      out.bytes.push_back(probe);
      ++got;
      out.bytes.resize(out.bytes.size() + 65536);
    }
    const ssize_t r = ::read(fd, out.bytes.data() + got, out.bytes.size() - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return kxbase::Err(Error(kxbase::IoError::last_os_error()));
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  out.bytes.resize(got);
  return out;
}

// Decodes bytes of a chunk without shard into the target.
Result<void> place_samples(const Pipeline& p, const Bytes& b, std::span<const uint64_t> O,
                           std::span<const uint64_t> K, const ChunkTarget& t) {
  const size_t size = t.element_size;
  const size_t r = K.size();
  const uint64_t m = product(K);
  const uint64_t need = sat_mul(m, size);
  if (b.size() < need)
    return kxbase::Err(zarr_error("holds " + std::to_string(b.size()) + " bytes, expected " + std::to_string(need)));
  const bool swap = !p.little_endian && size > 1;
  auto put = [&](uint8_t* dst, const uint8_t* src, size_t n) {
    if (!swap) {
      std::memcpy(dst, src, n * size);
      return;
    }
    for (size_t i = 0; i < n; ++i)
      for (size_t k = 0; k < size; ++k) dst[i * size + k] = src[i * size + size - 1 - k];
  };
  if (r == 0) {
    put(t.buffer, b.data(), 1);
    return {};
  }
  // C-order strides of the buffer, and its first cell in array coordinates.
  std::vector<uint64_t> stride(r, 1);
  for (size_t d = r - 1; d > 0; --d) stride[d - 1] = stride[d] * t.shape[d];
  std::vector<uint64_t> base(r, 0);
  if (!t.base.empty()) std::copy(t.base.begin(), t.base.end(), base.begin());
  // The part of the chunk inside the region, in chunk coordinates.
  std::vector<uint64_t> from(r), to(r);
  for (size_t d = 0; d < r; ++d) {
    const uint64_t lo = std::max(t.lo[d], O[d]);
    const uint64_t hi = std::min(t.hi[d], sat_add(O[d], K[d]));
    if (lo >= hi) return {};  // nothing of this chunk lies in the region
    from[d] = lo - O[d];
    to[d] = hi - O[d];
  }
  if (!p.transpose) {
    // Row by row along the last dimension, one block copy per row.
    const size_t L = r - 1;
    const uint64_t n = to[L] - from[L];
    std::vector<uint64_t> k(from.begin(), from.end());
    for (;;) {
      uint64_t src = 0, dst = 0;
      for (size_t d = 0; d < r; ++d) {
        src = src * K[d] + k[d];
        dst += (O[d] + k[d] - base[d]) * stride[d];
      }
      put(t.buffer + dst * size, b.data() + src * size, n);
      // Next row: advance the coordinates before the last dimension.
      size_t d = L;
      while (d > 0) {
        --d;
        if (++k[d] < to[d]) break;
        k[d] = from[d];
        if (d == 0) return {};
      }
      if (L == 0) return {};
    }
  }
  // Stored axis j is chunk axis R[j]: walk the stored samples in order.
  const std::vector<size_t>& R = *p.transpose;
  std::vector<uint64_t> S(r), u(r, 0);
  for (size_t j = 0; j < r; ++j) S[j] = K[R[j]];
  for (uint64_t s = 0; s < m; ++s) {
    bool inside = true;
    uint64_t dst = 0;
    for (size_t j = 0; j < r && inside; ++j) {
      const size_t d = R[j];
      inside = u[j] >= from[d] && u[j] < to[d];
      dst += (O[d] + u[j] - base[d]) * stride[d];
    }
    if (inside) put(t.buffer + dst * size, b.data() + s * size, 1);
    for (size_t j = r; j-- > 0;) {
      if (++u[j] < S[j]) break;
      u[j] = 0;
    }
  }
  return {};
}

// The fill sample repeated over the cells [lo, hi) of the array; nothing
// when there is no sample (the cells are zero already).
void fill_region(uint8_t* buffer, std::span<const uint64_t> shape, size_t size, std::span<const uint64_t> lo,
                 std::span<const uint64_t> hi, const std::vector<uint8_t>& sample) {
  const size_t r = shape.size();
  if (sample.empty()) return;
  if (r == 0) {
    std::memcpy(buffer, sample.data(), size);
    return;
  }
  for (size_t d = 0; d < r; ++d)
    if (lo[d] >= hi[d]) return;
  std::vector<uint64_t> k(lo.begin(), lo.end());
  const size_t L = r - 1;
  for (;;) {
    uint64_t at = 0;
    for (size_t d = 0; d < r; ++d) at = at * shape[d] + k[d];
    for (uint64_t i = 0; i < hi[L] - lo[L]; ++i) std::memcpy(buffer + (at + i) * size, sample.data(), size);
    size_t d = L;
    while (d > 0) {
      --d;
      if (++k[d] < hi[d]) break;
      k[d] = lo[d];
      if (d == 0) return;
    }
    if (L == 0) return;
  }
}

uint64_t slack(uint64_t raw) { return sat_add(sat_mul(raw, 2), 65536); }

bool decompresses(BytesCodec c) { return c != BytesCodec::Crc32c; }

}  // namespace

uint64_t decoded_bound(const Pipeline& p, std::span<const uint64_t> K, size_t element_size) {
  if (!p.shard) return sat_mul(product(K), element_size);
  const Shard& s = *p.shard;
  uint64_t n = 1;
  for (size_t d = 0; d < K.size() && d < s.chunk_shape.size(); ++d) n = sat_mul(n, ceil_div(K[d], s.chunk_shape[d]));
  // An inner chunk as stored: its decoded size, more when codecs may expand it.
  uint64_t inner = decoded_bound(s.pipeline, s.chunk_shape, element_size);
  bool expands = false;
  for (BytesCodec c : s.pipeline.codecs) {
    if (decompresses(c)) expands = true;
    else inner = sat_add(inner, 4);
  }
  if (expands) inner = slack(inner);
  return sat_add(sat_add(sat_mul(n, 16), 4), sat_mul(n, inner));
}

std::string chunk_key(const Array& a, std::span<const uint64_t> coords) {
  std::string key = a.chunk_key_prefix;
  if (coords.empty()) return key + "0";
  for (size_t i = 0; i < coords.size(); ++i) {
    if (i) key += a.separator;
    key += std::to_string(coords[i]);
  }
  return key;
}

Result<void> decode_chunk(const Pipeline& p, Bytes bytes, std::span<const uint64_t> O,
                          std::span<const uint64_t> K, const ChunkTarget& t) {
  const uint64_t raw = decoded_bound(p, K, t.element_size);
  for (size_t i = 0; i < p.codecs.size(); ++i) {
    // The bound of this stage's output: the decoded chunk after the last
    // stage; before that, what the remaining codecs may add to it.
    uint64_t limit = raw;
    bool later_expands = false;
    for (size_t j = i + 1; j < p.codecs.size(); ++j) {
      if (decompresses(p.codecs[j])) later_expands = true;
      else limit = sat_add(limit, 4);
    }
    if (later_expands) limit = slack(limit);
    KX_ASSIGN_OR_RETURN(bytes, decompress(p.codecs[i], std::move(bytes), limit));
  }
  if (!p.shard) {
    Result<void> placed = place_samples(p, bytes, O, K, t);
    keep_buffer(std::move(bytes));
    return placed;
  }

  const Shard& s = *p.shard;
  const size_t r = K.size();
  if (s.chunk_shape.size() != r) return kxbase::Err(zarr_error("sharding: invalid inner chunk shape"));
  std::vector<uint64_t> g(r);
  uint64_t n = 1;
  for (size_t d = 0; d < r; ++d) {
    g[d] = ceil_div(K[d], s.chunk_shape[d]);
    n = sat_mul(n, g[d]);
  }
  const uint64_t index_size = sat_add(sat_mul(n, 16), s.index_crc32c ? 4 : 0);
  if (bytes.size() < index_size) return kxbase::Err(zarr_error("shard smaller than its index"));
  const size_t start = s.index_at_start ? 0 : bytes.size() - index_size;
  if (s.index_crc32c) KX_RETURN_IF_ERROR(check_crc32c_trailer(bytes.data() + start, index_size));
  auto le64 = [&](size_t at) {
    uint64_t v = 0;
    for (size_t k = 0; k < 8; ++k) v |= static_cast<uint64_t>(bytes[at + k]) << (8 * k);
    return v;
  };
  std::vector<uint64_t> q(r, 0), inner_origin(r);
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t off = le64(start + 16 * i), len = le64(start + 16 * i + 8);
    if (!(off == kMax && len == kMax)) {
      const uint64_t end = sat_add(off, len);
      if (end > bytes.size()) return kxbase::Err(zarr_error("shard index out of range"));
      bool any = true;
      for (size_t d = 0; d < r; ++d) {
        inner_origin[d] = O[d] + q[d] * s.chunk_shape[d];
        any = any && inner_origin[d] < t.hi[d] && sat_add(inner_origin[d], s.chunk_shape[d]) > t.lo[d];
      }
      if (any) {
        Bytes inner(bytes.begin() + static_cast<ptrdiff_t>(off), bytes.begin() + static_cast<ptrdiff_t>(end));
        KX_RETURN_IF_ERROR(decode_chunk(s.pipeline, std::move(inner), inner_origin, s.chunk_shape, t));
      }
    }
    for (size_t d = r; d-- > 0;) {
      if (++q[d] < g[d]) break;
      q[d] = 0;
    }
  }
  return {};
}

namespace {
// The machine's memory: no array or chunk larger than it can be decoded.
uint64_t physical_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && page > 0 ? sat_mul(static_cast<uint64_t>(pages), static_cast<uint64_t>(page)) : kMax;
}
}  // namespace

Result<uint64_t> array_bytes(const Array& a) {
  uint64_t n = element_size(a.data_type);
  for (uint64_t x : a.shape)
    if (__builtin_mul_overflow(n, x, &n)) return kxbase::Err(zarr_error("the array shape is too large"));
  // Arrays are read whole: refuse one that cannot be held rather than let
  // the allocation exhaust memory.
  if (n > physical_memory())
    return kxbase::Err(zarr_error("an array of " + std::to_string(n) + " bytes does not fit in memory"));
  return n;
}

Result<kxraster::RasterData> read_values(const Array& a) {
  if (a.shape.size() != a.chunks.size()) return kxbase::Err(zarr_error("chunk shape and array shape differ in rank"));
  KX_RETURN_IF_ERROR(array_bytes(a));
  const std::vector<uint64_t> lo(a.shape.size(), 0);
  return read_region(a, lo, a.shape);
}

Result<kxraster::RasterData> read_region(const Array& a, std::span<const uint64_t> lo,
                                         std::span<const uint64_t> hi) {
  const size_t r = a.shape.size();
  if (a.chunks.size() != r) return kxbase::Err(zarr_error("chunk shape and array shape differ in rank"));
  if (lo.size() != r || hi.size() != r) return kxbase::Err(zarr_error("a region of another rank than the array"));
  const size_t size = element_size(a.data_type);
  std::vector<uint64_t> extent(r);
  uint64_t nbytes = size;
  for (size_t d = 0; d < r; ++d) {
    if (lo[d] > hi[d] || hi[d] > a.shape[d]) return kxbase::Err(zarr_error("a region outside the array"));
    extent[d] = hi[d] - lo[d];
    nbytes = sat_mul(nbytes, extent[d]);
  }
  // Refuse a box that cannot be held rather than let the allocation exhaust
  // memory.
  if (nbytes > physical_memory())
    return kxbase::Err(zarr_error("an array of " + std::to_string(nbytes) + " bytes does not fit in memory"));
  // The typed samples are written in place as little-endian bytes: on this
  // (little-endian) platform they are the values as they are.
  kxraster::RasterData out;
  try {
    out = zeroed_samples(a.data_type, static_cast<size_t>(nbytes / size));
  } catch (const std::bad_alloc&) {
    return kxbase::Err(zarr_error("an array of " + std::to_string(nbytes) + " bytes does not fit in memory"));
  }
  uint8_t* buffer = out.visit([](auto& v) { return reinterpret_cast<uint8_t*>(v.data()); });
  // Cells start as zero bytes, or as the fill value when it is not 0. Each
  // chunk task fills its own cells, and only where it needs to: a missing
  // chunk, or a shard (whose inner chunks may be missing); a plain chunk
  // that decodes writes every one of its cells.
  std::vector<uint8_t> fill_sample;
  if (a.fill_value && !(*a.fill_value == 0.0)) gtiff_write::encode_sample_le(a.data_type, fill_sample, *a.fill_value);
  // The chunks the box meets: [first, first + count) along each dimension.
  std::vector<uint64_t> chunk(r), first(r), count(r);
  uint64_t total = 1;
  for (size_t d = 0; d < r; ++d) {
    chunk[d] = a.chunks[d] == 0 ? 1 : a.chunks[d];
    first[d] = lo[d] / chunk[d];
    count[d] = extent[d] == 0 ? 0 : ceil_div(hi[d], chunk[d]) - first[d];
    total = sat_mul(total, count[d]);
  }
  // A chunk is decoded whole even where it reaches past the array: its
  // decoded size is bounded by memory too.
  if (const uint64_t bound = decoded_bound(a.pipeline, chunk, size); total > 0 && bound > physical_memory())
    return kxbase::Err(zarr_error("chunks of " + std::to_string(bound) + " bytes do not fit in memory"));
  const std::string dir = a.path.empty() || a.path.back() == '/' ? a.path : a.path + "/";
  par::Failures failures;
  kxbase::global_pool().parallel_for(static_cast<size_t>(total), [&](size_t index) {
    std::vector<uint64_t> c(r), origin(r), from(r), to(r), local_from(r), local_to(r);
    size_t rest = index;
    for (size_t d = r; d-- > 0;) {
      c[d] = first[d] + rest % count[d];
      rest /= count[d];
    }
    for (size_t d = 0; d < r; ++d) {
      origin[d] = c[d] * chunk[d];
      from[d] = std::max(lo[d], origin[d]);
      to[d] = std::min(hi[d], origin[d] + chunk[d]);
      local_from[d] = from[d] - lo[d];
      local_to[d] = to[d] - lo[d];
    }
    const std::string key = chunk_key(a, c);
    auto fail = [&](const Error& e) { failures.record(index, zarr_error("chunk " + key + ": " + e.text())); };
    auto file = read_chunk_file(dir + key);
    if (!file.ok()) return fail(file.error());
    if (file->missing || a.pipeline.shard) fill_region(buffer, extent, size, local_from, local_to, fill_sample);
    if (file->missing) return;
    ChunkTarget target{buffer, extent, size, from, to, lo};
    auto done = decode_chunk(a.pipeline, std::move(file->bytes), origin, chunk, target);
    if (!done.ok()) fail(done.error());
  });
  if (auto first_failure = failures.take_first()) return kxbase::Err(std::move(first_failure->second));
  return out;
}

}  // namespace gorvex::drivers::zarr
