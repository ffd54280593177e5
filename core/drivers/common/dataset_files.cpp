#include "core/drivers/common/dataset_files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/uio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/atomic_file.h"
#include "base/fd.h"
#include "base/thread_pool.h"
#include "core/drivers/common/crs_text.h"
#include "core/drivers/common/pam.h"
#include "core/drivers/common/set_replace.h"
#include "core/par.h"
#include "core/sample_buffer.h"

namespace gorvex::drivers::common {

namespace {

Error pixels_short(uint64_t needed, uint64_t available) {
  return Error::invalid_data("expected " + std::to_string(needed) + " bytes of pixels, found " +
                             std::to_string(available));
}

// Reads the bytes at `offset` into the pieces in order with preadv(2),
// IOV_MAX pieces a call; a short read goes on where it stopped and
// interrupted calls are retried. The pieces are consumed.
kxbase::ReadAt preadv_exact(int fd, std::vector<iovec>& pieces, uint64_t offset) {
  size_t first = 0;
  while (first < pieces.size()) {
    const int count = static_cast<int>(std::min<size_t>(pieces.size() - first, IOV_MAX));
    const ssize_t got = ::preadv(fd, pieces.data() + first, count, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return kxbase::ReadAt::Failed;
    }
    if (got == 0) return kxbase::ReadAt::EndOfFile;
    offset += static_cast<uint64_t>(got);
    size_t left = static_cast<size_t>(got);
    while (left > 0 && first < pieces.size()) {
      iovec& v = pieces[first];
      const size_t take = std::min(left, v.iov_len);
      v.iov_base = static_cast<uint8_t*>(v.iov_base) + take;
      v.iov_len -= take;
      left -= take;
      if (v.iov_len == 0) ++first;
    }
  }
  return kxbase::ReadAt::Done;
}

}  // namespace

Result<kxraster::RasterData> read_raw(const std::string& path, const RawLayout& layout) {
  kxbase::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return kxbase::Err(Error(kxbase::IoError::last_os_error()));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return kxbase::Err(Error(kxbase::IoError::last_os_error()));
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  uint64_t needed = 1;
  for (uint64_t f : {layout.columns, layout.rows, layout.bands, uint64_t{layout.data_type.size_bytes()}})
    if (__builtin_mul_overflow(needed, f, &needed)) needed = UINT64_MAX;
  const uint64_t available = size > layout.header_offset ? size - layout.header_offset : 0;
  if (available < needed) return kxbase::Err(pixels_short(needed, available));

  const bool native = layout.little_endian == (std::endian::native == std::endian::little);
  const bool direct = native && (layout.bands == 1 || layout.interleave == Interleave::Bsq);
  const uint64_t row_bytes = layout.columns * layout.data_type.size_bytes();
  if (native && layout.interleave == Interleave::Bil && layout.bands > 1 && row_bytes > 0) {
    // Lines of every band, read a run of lines at a time on the pool, each
    // band's row of a line straight into its place in the band's plane (one
    // scattered read, no copy). (One band's lines are its rows: those are
    // read in place below.)
    const size_t n = static_cast<size_t>(layout.columns * layout.rows * layout.bands);
    kxraster::RasterData data = zeroed_samples(layout.data_type, n);
    uint8_t* dst = static_cast<uint8_t*>(const_cast<void*>(data.bytes()));
    const uint64_t line_bytes = row_bytes * layout.bands;
    const uint64_t per_chunk = std::max<uint64_t>(1, (4u << 20) / line_bytes);
    const size_t chunks = static_cast<size_t>((layout.rows + per_chunk - 1) / per_chunk);
    std::atomic<int> failed_errno{0};
    kxbase::global_pool().parallel_for(chunks, [&](size_t c) {
      const uint64_t r0 = c * per_chunk, r1 = std::min(layout.rows, r0 + per_chunk);
      thread_local std::vector<iovec> pieces;
      pieces.clear();
      for (uint64_t row = r0; row < r1; ++row) {
        const uint64_t to_row = layout.bottom_up ? layout.rows - 1 - row : row;
        for (uint64_t b = 0; b < layout.bands; ++b)
          pieces.push_back(iovec{dst + (b * layout.rows + to_row) * row_bytes, static_cast<size_t>(row_bytes)});
      }
      const kxbase::ReadAt r = preadv_exact(fd.get(), pieces, layout.header_offset + r0 * line_bytes);
      if (r != kxbase::ReadAt::Done) {
        int expected = 0;
        failed_errno.compare_exchange_strong(expected, r == kxbase::ReadAt::Failed && errno != 0 ? errno : EIO);
      }
    });
    if (failed_errno.load() != 0) return kxbase::Err(Error(kxbase::IoError::from_errno(failed_errno.load())));
    return data;
  }
  if (!direct) {
    auto bytes = par::read_file(path);
    if (!bytes.ok()) return kxbase::Err(Error(std::move(bytes).error()));
    return decode(*bytes, layout);
  }
  // The file's bytes are the samples: read them in place, in parallel chunks
  // (of whole rows, each row to its place, when the file stores them south first).
  const size_t n = static_cast<size_t>(layout.columns * layout.rows * layout.bands);
  kxraster::RasterData data = zeroed_samples(layout.data_type, n);
  uint8_t* dst = static_cast<uint8_t*>(const_cast<void*>(data.bytes()));
  constexpr uint64_t kChunk = 4u << 20;
  std::atomic<int> failed_errno{0};
  auto read_at = [&](uint8_t* to, uint64_t len, uint64_t from) {
    const kxbase::ReadAt r = kxbase::pread_exact(fd.get(), to, len, layout.header_offset + from);
    if (r != kxbase::ReadAt::Done) {
      int expected = 0;
      failed_errno.compare_exchange_strong(expected, r == kxbase::ReadAt::Failed && errno != 0 ? errno : EIO);
    }
  };
  if (!layout.bottom_up) {
    const size_t chunks = static_cast<size_t>((needed + kChunk - 1) / kChunk);
    kxbase::global_pool().parallel_for(chunks, [&](size_t c) {
      const uint64_t begin = c * kChunk;
      read_at(dst + begin, std::min(kChunk, needed - begin), begin);
    });
  } else {
    const uint64_t all_rows = layout.rows * layout.bands;
    const uint64_t per_chunk = std::max<uint64_t>(1, kChunk / std::max<uint64_t>(row_bytes, 1));
    const size_t chunks = static_cast<size_t>((all_rows + per_chunk - 1) / per_chunk);
    kxbase::global_pool().parallel_for(chunks, [&](size_t c) {
      for (uint64_t k = c * per_chunk; k < std::min(all_rows, (c + 1) * per_chunk); ++k) {
        const uint64_t band = k / layout.rows, r = k % layout.rows;
        const uint64_t file_row = band * layout.rows + (layout.rows - 1 - r);
        read_at(dst + k * row_bytes, row_bytes, file_row * row_bytes);
      }
    });
  }
  if (failed_errno.load() != 0) return kxbase::Err(Error(kxbase::IoError::from_errno(failed_errno.load())));
  return data;
}

void make_north_up(kxraster::RasterData& samples, size_t cols, size_t rows, size_t bands, GeoTransform& gt) {
  // A rotated grid is kept in its stored row order, its affine as given.
  if (!(gt[5] > 0) || !(gt[2] == 0 && gt[4] == 0)) return;
  if (gt == GeoTransform{0, 1, 0, 0, 0, 1}) return;
  samples.visit([&](auto& vec) {
    if (vec.size() < cols * rows * bands) return;
    for (size_t b = 0; b < bands; ++b) {
      auto* plane = vec.data() + b * rows * cols;
      for (size_t r = 0; r < rows / 2; ++r)
        std::swap_ranges(plane + r * cols, plane + (r + 1) * cols, plane + (rows - 1 - r) * cols);
    }
  });
  gt[3] += static_cast<double>(rows) * gt[5];
  gt[5] = -gt[5];
}

namespace {

// The stem that every file of a dataset shares as a set (set_replace.h): the
// first file's path without its extension, or the path itself (a data file
// without one, its header beside it); none when some file is not a member.
std::optional<std::string> set_base(const std::vector<OutputFile>& files, const std::vector<std::string>& stale) {
  if (files.empty()) return std::nullopt;
  const std::string& first = files.front().path;
  std::vector<std::string> bases;
  const size_t slash = first.find_last_of('/');
  const size_t dot = first.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) bases.push_back(first.substr(0, dot));
  bases.push_back(first);
  for (const std::string& base : bases) {
    bool all = true;
    for (const OutputFile& f : files) all = all && is_set_member(base, f.path);
    for (const std::string& p : stale) all = all && is_set_member(base, p);
    if (all) return base;
  }
  return std::nullopt;
}

}  // namespace

Result<void> write_dataset(const std::vector<OutputFile>& files, const std::vector<std::string>& stale) {
  // One set, replaced as one: a kill at any instant leaves the old files or
  // the new ones, never new data beside an old header.
  if (std::optional<std::string> base = set_base(files, stale)) {
    std::vector<SetMember> members;
    for (const OutputFile& f : files) {
      const std::string_view bytes = f.content();
      members.push_back({f.path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                         f.stream});
    }
    for (const std::string& s : stale) {
      const bool written = std::any_of(members.begin(), members.end(), [&](const SetMember& m) { return m.path == s; });
      if (!written) members.push_back({s, std::nullopt});
    }
    return replace_set(*base, members);
  }
  for (const OutputFile& f : files) {
    if (!f.stream) {
      KX_RETURN_IF_ERROR(write_file_atomic(f.path, f.content()));
      continue;
    }
    auto made = kxbase::AtomicFileWriter::create(f.path);
    if (!made.ok()) return kxbase::Err(Error(std::move(made).error()));
    kxbase::AtomicFileWriter out = std::move(made).value();
    KX_RETURN_IF_ERROR(f.stream([&out](std::string_view bytes) -> Result<void> {
      auto appended = out.append(bytes);
      if (!appended.ok()) return kxbase::Err(Error(std::move(appended).error()));
      return {};
    }));
    auto committed = out.commit();
    if (!committed.ok()) return kxbase::Err(Error(std::move(committed).error()));
  }
  for (const std::string& s : stale) {
    if (std::any_of(files.begin(), files.end(), [&](const OutputFile& f) { return f.path == s; })) continue;
    if (::unlink(s.c_str()) != 0 && errno != ENOENT) return kxbase::Err(Error(kxbase::IoError::last_os_error()));
  }
  return {};
}

void add_crs_pam(std::vector<OutputFile>& files, std::vector<std::string>& stale, std::string_view path,
                 const kxraster::CrsInfo& crs) {
  if (std::optional<std::string> doc = pam_text(crs, std::nullopt, 0)) {
    files.push_back({pam_path(path), std::move(*doc)});
  } else {
    stale.push_back(pam_path(path));
  }
}

Result<void> write_crs_pam(std::string_view path, const kxraster::CrsInfo& crs) {
  if (named_wkt(crs)) return write_pam_with(path, crs, std::nullopt, 0);
  return write_dataset({}, {pam_path(path)});
}

std::string file_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace gorvex::drivers::common
