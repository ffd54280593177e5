#include "core/drivers/common/raw_layout.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>

#include "base/bytes.h"
#include "base/number_format.h"
#include "base/thread_pool.h"

namespace gorvex::drivers::common {

namespace {

// Sample position of (band, row, col) counted from the first stored sample;
// `r` is the file row (already flipped for bottom-up layouts).
inline uint64_t file_index(Interleave il, uint64_t b, uint64_t r, uint64_t c, uint64_t rows, uint64_t cols,
                           uint64_t bands) {
  switch (il) {
    case Interleave::Bsq: return (b * rows + r) * cols + c;
    case Interleave::Bil: return (r * bands + b) * cols + c;
    case Interleave::Bip: break;
  }
  return (r * cols + c) * bands + b;
}

template <class T>
inline void load(const uint8_t* src, bool swap, T& out) {
  uint8_t tmp[sizeof(T)];
  std::memcpy(tmp, src, sizeof(T));
  if (swap) {
    for (size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(tmp[i], tmp[sizeof(T) - 1 - i]);
  }
  std::memcpy(&out, tmp, sizeof(T));
}

template <class T>
inline void store(uint8_t* dst, bool swap, const T& v) {
  uint8_t tmp[sizeof(T)];
  std::memcpy(tmp, &v, sizeof(T));
  if (swap) {
    for (size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(tmp[i], tmp[sizeof(T) - 1 - i]);
  }
  std::memcpy(dst, tmp, sizeof(T));
}

constexpr bool kHostLittle = std::endian::native == std::endian::little;

bool checked_product(std::initializer_list<uint64_t> xs, uint64_t& out) {
  out = 1;
  for (uint64_t x : xs) {
    if (__builtin_mul_overflow(out, x, &out)) return false;
  }
  return true;
}

}  // namespace

Interleave interleave_from_value(uint8_t v) {
  if (v == 0) return Interleave::Bsq;
  if (v == 1) return Interleave::Bil;
  return Interleave::Bip;
}

Result<kxraster::RasterData> decode(std::span<const uint8_t> bytes, const RawLayout& l) {
  const uint64_t size = l.data_type.size_bytes();
  uint64_t needed = 0;
  // A size that overflows can never be available.
  if (!checked_product({l.columns, l.rows, l.bands, size}, needed)) needed = UINT64_MAX;
  const uint64_t available = bytes.size() > l.header_offset ? bytes.size() - l.header_offset : 0;
  if (available < needed) {
    return kxbase::Err(Error::invalid_data("expected " + std::to_string(needed) + " bytes of pixels, found " +
                                           std::to_string(available)));
  }
  const uint64_t n = l.columns * l.rows * l.bands;
  const uint8_t* base = bytes.data() + l.header_offset;
  const bool swap = l.little_endian != kHostLittle;
  kxraster::RasterData data = kxraster::RasterData::new_filled(l.data_type, n, 0.0);
  data.visit([&](auto& vec) {
    using T = typename std::decay_t<decltype(vec)>::value_type;
    // Rows are independent: they are copied on the pool, a few at a time.
    const uint64_t all_rows = l.bands * l.rows;
    const uint64_t per_job = std::max<uint64_t>(1, (1u << 20) / std::max<uint64_t>(1, l.columns * sizeof(T)));
    kxbase::global_pool().parallel_for(size_t((all_rows + per_job - 1) / per_job), [&](size_t job) {
      for (uint64_t k = job * per_job; k < std::min(all_rows, (job + 1) * per_job); ++k) {
        const uint64_t b = k / l.rows, r = k % l.rows;
        const uint64_t fr = l.bottom_up ? l.rows - 1 - r : r;
        T* dst = vec.data() + (b * l.rows + r) * l.columns;
        if (l.interleave != Interleave::Bip && !swap) {
          // A whole row is contiguous in the file.
          kxbase::copy_bytes(dst, base + file_index(l.interleave, b, fr, 0, l.rows, l.columns, l.bands) * sizeof(T),
                      l.columns * sizeof(T));
          continue;
        }
        for (uint64_t c = 0; c < l.columns; ++c) {
          load(base + file_index(l.interleave, b, fr, c, l.rows, l.columns, l.bands) * sizeof(T), swap, dst[c]);
        }
      }
    });
  });
  return data;
}

std::vector<uint8_t> encode(const kxraster::Raster& raster, const RawLayout& l) {
  const uint64_t cols = raster.cols, rows = raster.rows, bands = raster.bands;
  const uint64_t size = raster.data_type.size_bytes();
  std::vector<uint8_t> out(l.header_offset + cols * rows * bands * size, 0);
  if (cols == 0 || rows == 0 || bands == 0) return out;
  if (raster.data.data_type() != raster.data_type || raster.data.len() != cols * rows * bands) return out;
  uint8_t* base = out.data() + l.header_offset;
  const bool swap = l.little_endian != kHostLittle;
  raster.data.visit([&](const auto& vec) {
    using T = typename std::decay_t<decltype(vec)>::value_type;
    for (uint64_t b = 0; b < bands; ++b) {
      for (uint64_t r = 0; r < rows; ++r) {
        const uint64_t fr = l.bottom_up ? rows - 1 - r : r;
        const T* src = vec.data() + (b * rows + r) * cols;
        for (uint64_t c = 0; c < cols; ++c) {
          store(base + file_index(l.interleave, b, fr, c, rows, cols, bands) * sizeof(T), swap, src[c]);
        }
      }
    }
  });
  return out;
}

std::span<const uint8_t> stored_as_is(const kxraster::Raster& raster, const RawLayout& l) {
  const uint64_t count = uint64_t(raster.cols) * raster.rows * raster.bands;
  if (l.header_offset != 0 || l.bottom_up || l.little_endian != kHostLittle || count == 0) return {};
  if (l.interleave != Interleave::Bsq && raster.bands != 1) return {};
  if (raster.data.data_type() != raster.data_type || raster.data.len() != count) return {};
  return {static_cast<const uint8_t*>(raster.data.bytes()), raster.data.byte_len()};
}

kxraster::Raster convert(const kxraster::Raster& raster, kxraster::DataType target) {
  if (raster.data_type == target) return raster;
  std::vector<double> values = raster.data.to_f64_vec();
  if (target.is_integer()) {
    for (double& v : values) v = std::round(v);  // halves away from zero; NaN stays NaN
  }
  kxraster::Raster out;
  out.metadata = raster.metadata;
  out.crs = raster.crs;
  out.cols = raster.cols;
  out.rows = raster.rows;
  out.bands = raster.bands;
  out.x_min = raster.x_min;
  out.y_min = raster.y_min;
  out.cell_size_x = raster.cell_size_x;
  out.cell_size_y = raster.cell_size_y;
  out.nodata = raster.nodata;
  out.data_type = target;
  out.data = kxraster::RasterData::from_f64_vec(target, std::move(values));
  return out;
}

namespace {

// Whether `v` survives a trip through `target` (long double holds every
// 64-bit integer and double exactly).
bool holds(kxraster::DataType target, long double v) {
  using kxraster::DataType;
  if (std::isnan(v)) return target.is_float();
  switch (target) {
    case DataType::F32: return static_cast<long double>(static_cast<float>(v)) == v;
    case DataType::F64: return static_cast<long double>(static_cast<double>(v)) == v;
    default: break;
  }
  if (v != std::floor(v)) return false;
  switch (target) {
    case DataType::U8: return v >= 0 && v <= 255;
    case DataType::I8: return v >= -128 && v <= 127;
    case DataType::U16: return v >= 0 && v <= 65535;
    case DataType::I16: return v >= -32768 && v <= 32767;
    case DataType::U32: return v >= 0 && v <= 4294967295.0L;
    case DataType::I32: return v >= -2147483648.0L && v <= 2147483647.0L;
    case DataType::U64: return v >= 0 && v <= 18446744073709551615.0L;
    default: return v >= -9223372036854775808.0L && v <= 9223372036854775807.0L;
  }
}

}  // namespace

Result<kxraster::Raster> convert_exact(const kxraster::Raster& raster, std::optional<double> nodata,
                                       kxraster::DataType target, std::string_view format) {
  if (raster.data_type == target) return raster;
  if (nodata && !holds(target, static_cast<long double>(*nodata)))
    return kxbase::Err(Error::invalid_argument("band 1: nodata " + kxbase::format_shortest_debug(*nodata) +
                                               " cannot be stored as " + target.name() + " in " +
                                               std::string(format)));
  std::optional<std::pair<size_t, std::string>> bad;
  raster.data.visit([&](const auto& vec) {
    for (size_t i = 0; i < vec.size(); ++i) {
      if (holds(target, static_cast<long double>(vec[i]))) continue;
      using T = std::decay_t<decltype(vec[i])>;
      std::string text;
      if constexpr (std::is_floating_point_v<T>) text = kxbase::format_shortest_debug(vec[i]);
      else text = std::to_string(vec[i]);
      bad.emplace(i / std::max<size_t>(1, raster.cols * raster.rows) + 1, std::move(text));
      return;
    }
  });
  if (bad)
    return kxbase::Err(Error::invalid_argument("band " + std::to_string(bad->first) + ": value " + bad->second +
                                               " cannot be stored as " + target.name() + " in " +
                                               std::string(format)));
  return convert(raster, target);
}

std::optional<double> first_unused(const kxraster::RasterData& data, std::span<const double> candidates) {
  std::vector<char> taken(candidates.size(), 0);
  data.visit([&](const auto& vec) {
    for (const auto v : vec)
      for (size_t k = 0; k < candidates.size(); ++k)
        if (static_cast<double>(v) == candidates[k]) taken[k] = 1;
  });
  for (size_t k = 0; k < candidates.size(); ++k)
    if (!taken[k]) return candidates[k];
  return std::nullopt;
}

}  // namespace gorvex::drivers::common
