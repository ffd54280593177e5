#include "core/drivers/netcdf/stored_data.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "base/fd.h"
#include "base/thread_pool.h"
#include "core/drivers/netcdf/byte_swap.h"

namespace gorvex::drivers::netcdf {

namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

int value_width(int type) {
  switch (type) {
    case kByte: case kChar: case kUByte: return 1;
    case kShort: case kUShort: return 2;
    case kInt: case kUInt: case kFloat: return 4;
    case kDouble: case kInt64: case kUInt64: return 8;
    default: return 0;
  }
}

bool is_record(const ClassicHeader& h, const ClassicVariable& v) {
  return !v.dim_ids.empty() && h.dim_lengths[v.dim_ids[0]] == 0;
}

// Bytes of one record of `v` (the whole variable when it has no record
// dimension); none on overflow or when the unlimited dimension is not first.
std::optional<uint64_t> slab_bytes(const ClassicHeader& h, const ClassicVariable& v) {
  uint64_t bytes = static_cast<uint64_t>(value_width(v.type));
  if (bytes == 0) return std::nullopt;
  for (size_t i = 0; i < v.dim_ids.size(); ++i) {
    const uint64_t len = h.dim_lengths[v.dim_ids[i]];
    if (len == 0) {
      if (i == 0) continue;
      return std::nullopt;
    }
    if (bytes > kMax / len) return std::nullopt;
    bytes *= len;
  }
  return bytes;
}

// Bytes from one record to the next: every record variable's slab padded to
// four bytes, except that a lone record variable is stored unpadded.
std::optional<uint64_t> record_stride(const ClassicHeader& h) {
  uint64_t sum = 0, unpadded = 0;
  size_t count = 0;
  for (const ClassicVariable& v : h.variables) {
    if (!is_record(h, v)) continue;
    const auto slab = slab_bytes(h, v);
    if (!slab || *slab > kMax - 3) return std::nullopt;
    const uint64_t padded = (*slab + 3) & ~uint64_t{3};
    if (sum > kMax - padded) return std::nullopt;
    sum += padded;
    unpadded = *slab;
    ++count;
  }
  return count == 1 ? unpadded : sum;
}

// Reads exactly n bytes at `offset`; the error text says why not.
bool read_exact(int fd, void* dst, uint64_t n, uint64_t offset, std::string& error) {
  switch (kxbase::pread_exact(fd, dst, n, offset)) {
    case kxbase::ReadAt::Done: return true;
    case kxbase::ReadAt::Failed: error = std::strerror(errno); return false;
    case kxbase::ReadAt::EndOfFile: break;
  }
  error = "the file ends before the variable's data";
  return false;
}

// Bytes per positional read: big enough to keep system-call costs small,
// small enough for the swap to find the piece still in cache.
constexpr uint64_t kPiece = uint64_t{1} << 20;

// The first failure of a parallel loop, by lowest index.
class FirstFailure {
 public:
  void record(size_t index, std::string message) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!message_.empty() && index >= index_) return;
    index_ = index;
    message_ = std::move(message);
  }
  const std::string& message() const { return message_; }

 private:
  std::mutex mu_;
  size_t index_ = 0;
  std::string message_;
};

}  // namespace

std::optional<StoredExtent> classic_extent(const ClassicHeader& header, const Variable& var) {
  if (var.id < 0 || static_cast<size_t>(var.id) >= header.variables.size()) return std::nullopt;
  const ClassicVariable& hv = header.variables[static_cast<size_t>(var.id)];
  if (hv.type != var.type || hv.dim_ids.size() != var.dims.size()) return std::nullopt;
  const bool record = is_record(header, hv);
  for (size_t i = 0; i < var.dims.size(); ++i) {
    const uint64_t len = header.dim_lengths[hv.dim_ids[i]];
    if (!(record && i == 0) && len != var.dims[i].length) return std::nullopt;
  }
  StoredExtent e;
  e.width = value_width(hv.type);
  e.begin = hv.begin;
  const auto slab = slab_bytes(header, hv);
  if (!slab) return std::nullopt;
  e.slab_bytes = *slab;
  if (record) {
    const auto stride = record_stride(header);
    if (!stride) return std::nullopt;
    e.records = var.dims[0].length;
    e.stride = *stride;
  } else {
    e.records = 1;
    e.stride = *slab;
  }
  e.end = e.begin;
  if (e.records == 0 || e.slab_bytes == 0) return e;
  // Slabs that overlap cannot come from a sound header.
  if (e.records > 1 && e.stride < e.slab_bytes) return std::nullopt;
  const uint64_t last = e.records - 1;
  if (last != 0 && e.stride > (kMax - e.begin) / last) return std::nullopt;
  const uint64_t last_begin = e.begin + last * e.stride;
  if (e.slab_bytes > kMax - last_begin) return std::nullopt;
  e.end = last_begin + e.slab_bytes;
  return e;
}

kxbase::Result<void, std::string> read_stored(const std::string& path, const StoredExtent& e, void* dst) {
  if (e.total_bytes() == 0) return {};
  const kxbase::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.ok()) return kxbase::Err(std::string(std::strerror(errno)));
  const int fd = file.get();
  auto* out = static_cast<unsigned char*>(dst);
  const uint64_t width = static_cast<uint64_t>(e.width);
  const int swap_width = e.big_endian == (std::endian::native == std::endian::big) ? 1 : e.width;
  const uint64_t piece = kPiece / 8 * 8;  // whole values of every width
  FirstFailure failure;

  // Reads file bytes [at, at + n) into out + to and swaps them.
  auto direct = [&](size_t index, uint64_t at, uint64_t to, uint64_t n) {
    std::string error;
    if (!read_exact(fd, out + to, n, at, error)) return failure.record(index, std::move(error));
    if (swap_width != 1) swap_copy(out + to, out + to, n / width, swap_width);
  };

  if (e.records == 1 || e.stride == e.slab_bytes) {
    // One run of bytes.
    const uint64_t total = e.total_bytes();
    const size_t pieces = static_cast<size_t>((total + piece - 1) / piece);
    kxbase::global_pool().parallel_for(pieces, [&](size_t i) {
      const uint64_t from = i * piece;
      direct(i, e.begin + from, from, std::min(piece, total - from));
    });
  } else if (e.slab_bytes >= piece / 4 || e.stride > piece) {
    // Slabs read one by one (big ones in pieces).
    const uint64_t per_slab = (e.slab_bytes + piece - 1) / piece;
    const size_t pieces = static_cast<size_t>(e.records * per_slab);
    kxbase::global_pool().parallel_for(pieces, [&](size_t i) {
      const uint64_t r = i / per_slab, from = (i % per_slab) * piece;
      direct(i, e.begin + r * e.stride + from, r * e.slab_bytes + from, std::min(piece, e.slab_bytes - from));
    });
  } else {
    // Small slabs close together: each task reads a span of several records
    // at once and picks the slabs out of it.
    const uint64_t group = std::max<uint64_t>(1, piece / e.stride);
    const size_t tasks = static_cast<size_t>((e.records + group - 1) / group);
    kxbase::global_pool().parallel_for(tasks, [&](size_t t) {
      const uint64_t r0 = t * group, r1 = std::min(e.records, r0 + group);
      const uint64_t span = (r1 - r0 - 1) * e.stride + e.slab_bytes;
      std::vector<unsigned char> scratch(static_cast<size_t>(span));
      std::string error;
      if (!read_exact(fd, scratch.data(), span, e.begin + r0 * e.stride, error))
        return failure.record(t, std::move(error));
      for (uint64_t r = r0; r < r1; ++r) {
        unsigned char* to = out + r * e.slab_bytes;
        const unsigned char* from = scratch.data() + (r - r0) * e.stride;
        if (swap_width == 1) std::memcpy(to, from, static_cast<size_t>(e.slab_bytes));
        else swap_copy(to, from, e.slab_bytes / width, swap_width);
      }
    });
  }
  if (!failure.message().empty()) return kxbase::Err(failure.message());
  return {};
}

}  // namespace gorvex::drivers::netcdf
