#include "raster_lib/formats/pcraster/pcraster.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "base/atomic_file.h"
#include "base/fd.h"
#include "base/thread_pool.h"
#include "base/number_format.h"
#include "base/text.h"
#include "raster_lib/formats/common/header_values.h"
#include "raster_lib/io_utils.h"

namespace kxraster::formats::pcraster {
namespace {

using kxbase::Err;

constexpr std::string_view kSignature = "RUU CROSS SYSTEM MAP FORMAT";
constexpr size_t kHeader = 256;
constexpr size_t kWriteBuffer = 262144;

enum CellRepr : uint16_t { Uint1 = 0x00, Int4 = 0x26, Real4 = 0x5A, Real8 = 0xDB };
enum ValueScale : uint16_t { Boolean = 0x00, Nominal = 0x01, Ordinal = 0x02, Scalar = 0xEB, Direction = 0xEE, Ldd = 0xF2 };

struct ReprInfo {
  CellRepr code;
  std::string_view name;
  DataType type;
  size_t width;
  double nodata;
};
const ReprInfo* repr_info(uint16_t code) {
  static const ReprInfo kTable[] = {
      {Uint1, "uint1", DataType::U8, 1, 255},
      {Int4, "int4", DataType::I32, 4, -2147483648.0},
      {Real4, "real4", DataType::F32, 4, std::nan("")},
      {Real8, "real8", DataType::F64, 8, [] { uint64_t b = ~uint64_t(0); double d; std::memcpy(&d, &b, 8); return d; }()},
  };
  for (const ReprInfo& r : kTable)
    if (r.code == code) return &r;
  return nullptr;
}

std::string_view scale_name(uint16_t code) {
  switch (code) {
    case Boolean: return "boolean";
    case Nominal: return "nominal";
    case Ordinal: return "ordinal";
    case Scalar: return "scalar";
    case Direction: return "direction";
    case Ldd: return "ldd";
    default: return {};
  }
}

std::string hex(uint64_t v, int digits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%0*llX", digits, static_cast<unsigned long long>(v));
  return buf;
}

struct Reader {
  const std::string& bytes;
  bool big_endian = false;
  size_t at = 0;
  template <class T>
  RasterResult<T> get(size_t offset, const char* what) const {
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T))
      return Err(RasterError::corrupt_data(std::string("unexpected EOF reading ") + what));
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, bytes.data() + offset, sizeof(T));
    if (big_endian) std::reverse(raw, raw + sizeof(T));
    T v;
    std::memcpy(&v, raw, sizeof(T));
    return v;
  }
  template <class T>
  RasterResult<T> next(const char* what) {
    auto v = get<T>(at, what);
    at += sizeof(T);
    return v;
  }
};

// The value scale or cell representation named in metadata; the key's
// trimmed, lower-cased value when it names none.
std::optional<std::string> metadata_value(const Raster& raster, std::string_view key) {
  for (const auto& [k, v] : raster.metadata)
    if (kxbase::ascii_iequals(k, key)) {
      return kxbase::ascii_lower(io_utils::trim(v));
    }
  return std::nullopt;
}

struct Encoded {
  bool missing = false;
  double value = 0;  // the cell in its type, held as a double (exact for every representation)
};

RasterResult<Encoded> encode_value(uint16_t scale, CellRepr repr, double v, double nodata) {
  const bool missing = std::isnan(nodata) ? std::isnan(v) : std::fabs(v - nodata) < std::max(std::fabs(nodata), 1.0) * 1e-10;
  if (missing) return Encoded{true, 0};
  if (!std::isfinite(v)) return Err(RasterError::corrupt_data("PCRaster writer encountered non-finite valid value"));
  const std::string shown = kxbase::format_shortest(v);
  if (repr == Uint1 || repr == Int4) {
    const char* label = repr == Uint1 ? "PCRaster UINT1" : "PCRaster INT4";
    const double r = std::round(v);
    if (std::fabs(v - r) > 1e-9) return Err(RasterError::corrupt_data(std::string(label) + " requires integer values; got " + shown));
    if (std::fabs(r) > 9223372036854775808.0)
      return Err(RasterError::corrupt_data(std::string(label) + " value out of i64 range: " + shown));
    const int64_t i = r >= 9223372036854775807.0 ? INT64_MAX : int64_t(r);
    if (repr == Uint1) {
      if (scale == Ldd && (i < 1 || i > 9))
        return Err(RasterError::corrupt_data("PCRaster LDD expects values in [1,9]; got " + std::to_string(i)));
      if (scale == Boolean && i != 0 && i != 1)
        return Err(RasterError::corrupt_data("PCRaster boolean expects values in {0,1}; got " + std::to_string(i)));
      if (i < 0 || i > 254)
        return Err(RasterError::corrupt_data("PCRaster UINT1 valid range is [0,254] (255 reserved nodata); got " +
                                             std::to_string(i)));
    } else if (i < -2147483646 || i > 2147483647) {
      // -2147483648 is the missing value, and GDAL reads it as -2147483647,
      // so that a valid -2147483647 would read as missing too.
      return Err(RasterError::corrupt_data(
          "PCRaster INT4 valid range is [-2147483646,2147483647] (-2147483648 reserved nodata, which GDAL reads as "
          "-2147483647); got " + std::to_string(i)));
    }
    return Encoded{false, double(i)};
  }
  if (repr == Real4) {
    // A value is kept, never rounded; and the lowest float32 is refused
    // because GDAL reads it as the missing value of a REAL4 map.
    const float f = static_cast<float>(v);
    if (!std::isfinite(f) || double(f) != v)
      return Err(RasterError::corrupt_data("PCRaster REAL4 cells hold float32 values; " + kxbase::format_shortest_debug(v) +
                                           " is not one (write the raster as float32, or as real8)"));
    if (f == -std::numeric_limits<float>::max())
      return Err(RasterError::corrupt_data("PCRaster REAL4: " + kxbase::format_shortest_debug(v) +
                                           " is the value GDAL reads as a missing cell of a REAL4 map"));
    return Encoded{false, double(f)};
  }
  return Encoded{false, v};
}

// A cell (or the 8-byte minimum / maximum field's start) in little-endian order.
void put_cell(std::string& out, CellRepr repr, const Encoded& e) {
  auto put = [&](const void* p, size_t n) { out.append(static_cast<const char*>(p), n); };
  switch (repr) {
    case Uint1: {
      const uint8_t b = e.missing ? 255 : uint8_t(e.value);
      put(&b, 1);
      break;
    }
    case Int4: {
      const int32_t i = e.missing ? INT32_MIN : int32_t(e.value);
      put(&i, 4);
      break;
    }
    case Real4: {
      uint32_t bits = 0xFFFFFFFFu;
      if (!e.missing) {
        const float f = float(e.value);
        std::memcpy(&bits, &f, 4);
      }
      put(&bits, 4);
      break;
    }
    case Real8: {
      uint64_t bits = ~uint64_t(0);
      if (!e.missing) std::memcpy(&bits, &e.value, 8);
      put(&bits, 8);
      break;
    }
  }
}

template <class T>
void put_le(std::string& out, T v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);  // the writer's hosts are little-endian
}

}  // namespace

RasterResult<Raster> read(const std::string& path) {
  // The header is read alone; the cells go straight into the samples of
  // their representation's type, in parallel chunks.
  kxbase::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return Err(RasterError(kxbase::IoError::last_os_error()));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Err(RasterError(kxbase::IoError::last_os_error()));
  const uint64_t file_size = uint64_t(st.st_size);
  if (file_size < kHeader) return Err(RasterError::corrupt_data("PCRaster file too small for CSF headers"));
  std::string bytes(kHeader, '\0');
  if (!kxbase::pread_all(fd.get(), bytes.data(), kHeader, 0)) return Err(RasterError(kxbase::IoError::last_os_error()));
  if (std::string_view(bytes).substr(0, kSignature.size()) != kSignature)
    return Err(RasterError::corrupt_data("invalid PCRaster CSF signature"));
  Reader r{bytes};
  const uint32_t order = *r.get<uint32_t>(46, "u32");
  if (order == 0x01000000u) r.big_endian = true;
  else if (order != 1) return Err(RasterError::corrupt_data("unsupported PCRaster byte order marker: " + hex(order, 8)));
  const uint16_t version = *r.get<uint16_t>(32, "u16");
  if (version != 1 && version != 2)
    return Err(RasterError::corrupt_data("unsupported PCRaster version: " + std::to_string(version)));
  const uint16_t map_type = *r.get<uint16_t>(44, "u16");
  if (map_type != 1) return Err(RasterError::corrupt_data("unsupported PCRaster map type: " + std::to_string(map_type)));
  r.at = 64;
  const uint16_t scale = *r.next<uint16_t>("u16");
  const uint16_t repr_code = *r.next<uint16_t>("u16");
  r.at = 84;
  const double x_ul = *r.next<double>("f64"), y_ul = *r.next<double>("f64");
  const uint32_t rows = *r.next<uint32_t>("u32"), cols = *r.next<uint32_t>("u32");
  const double cell = *r.next<double>("f64");
  if (rows == 0 || cols == 0) return Err(RasterError::invalid_dimensions(cols, rows));
  if (!(cell > 0)) return Err(RasterError::corrupt_data("invalid PCRaster cell size: " + kxbase::format_shortest(cell)));
  const ReprInfo* repr = repr_info(repr_code);
  if (!repr) return Err(RasterError::unsupported_data_type("unsupported PCRaster cell representation: " + hex(repr_code, 2)));
  // 32-bit counts times at most 8 bytes cannot overflow 64 bits.
  const uint64_t n = uint64_t(rows) * cols, need = kHeader + n * repr->width;
  if (file_size < need)
    return Err(RasterError::corrupt_data("PCRaster file truncated: need at least " + std::to_string(need) +
                                         " bytes, got " + std::to_string(file_size)));
  RasterData data = RasterData::new_filled(repr->type, static_cast<size_t>(n), 0.0);
  uint8_t* cells = static_cast<uint8_t*>(const_cast<void*>(data.bytes()));
  const size_t width = repr->width;
  const bool swap = r.big_endian;
  const CellRepr code = repr->code;
  constexpr size_t kChunkCells = size_t(1) << 20;
  const size_t chunks = static_cast<size_t>((n + kChunkCells - 1) / kChunkCells);
  std::atomic<int> failed{0};
  kxbase::global_pool().parallel_for(chunks, [&](size_t k) {
    const size_t first = k * kChunkCells, count = std::min<size_t>(kChunkCells, size_t(n) - first);
    uint8_t* p = cells + first * width;
    if (kxbase::pread_exact(fd.get(), p, count * width, kHeader + first * width) != kxbase::ReadAt::Done) {
      int none = 0;
      failed.compare_exchange_strong(none, errno != 0 ? errno : EIO);
      return;
    }
    if (swap && width > 1)
      for (size_t i = 0; i < count; ++i) std::reverse(p + i * width, p + (i + 1) * width);
    // Missing reals (any NaN) become the representation's one missing value.
    if (code == Real4) {
      float* f = reinterpret_cast<float*>(p);
      const float mv = static_cast<float>(std::nan(""));
      for (size_t i = 0; i < count; ++i)
        if (std::isnan(f[i])) f[i] = mv;
    } else if (code == Real8) {
      double* d = reinterpret_cast<double*>(p);
      const double mv = repr->nodata;
      for (size_t i = 0; i < count; ++i)
        if (std::isnan(d[i])) std::memcpy(&d[i], &mv, 8);
    }
  });
  if (failed.load() != 0) return Err(RasterError(kxbase::IoError::from_errno(failed.load())));
  RasterConfig config{.cols = cols, .rows = rows, .bands = 1, .x_min = x_ul, .y_min = y_ul - double(rows) * cell,
                      .cell_size = cell, .cell_size_y = cell, .nodata = repr->nodata, .data_type = repr->type, .crs = {}, .metadata = {}};
  if (std::string_view name = scale_name(scale); !name.empty())
    config.metadata.emplace_back("pcraster_valuescale", std::string(name));
  config.metadata.emplace_back("pcraster_cellrepr", std::string(repr->name));
  if (std::optional<std::string> prj = header::read_prj_sidecar(path)) {
    if (header::wkt_like(*prj)) config.crs.wkt = *prj;
    config.metadata.emplace_back("pcraster_prj_text", std::move(*prj));
  }
  return Raster::from_data_native(std::move(config), std::move(data));
}

RasterResult<void> write(const Raster& raster, const std::string& path) {
  if (raster.bands != 1)
    return Err(RasterError::unsupported_data_type("PCRaster writer currently supports single-band rasters only"));
  if (raster.rows > UINT32_MAX || raster.cols > UINT32_MAX)
    return Err(RasterError::invalid_dimensions(raster.cols, raster.rows));
  uint16_t scale = raster.data_type.is_float() ? Scalar : Nominal;
  if (std::optional<std::string> v = metadata_value(raster, "pcraster_valuescale")) {
    static const std::pair<std::string_view, ValueScale> kScales[] = {
        {"boolean", Boolean}, {"nominal", Nominal}, {"ordinal", Ordinal}, {"scalar", Scalar},
        {"direction", Direction}, {"ldd", Ldd}};
    bool found = false;
    for (const auto& [name, code] : kScales)
      if (*v == name || *v == "vs_" + std::string(name)) { scale = code; found = true; }
    if (!found) return Err(RasterError::unsupported_data_type("unsupported PCRaster value scale metadata '" + *v + "'"));
  }
  const bool integral_scale = scale != Scalar && scale != Direction;
  CellRepr repr = integral_scale ? ((scale == Boolean || scale == Ldd || raster.data_type == DataType::U8) ? Uint1 : Int4)
                                 : (raster.data_type == DataType::F32 ? Real4 : Real8);
  // float64 samples go into REAL4 cells when each valid one is a float32
  // value: GDAL reads no REAL8 maps. Others keep every digit in REAL8.
  if (repr == Real8 && raster.data_type == DataType::F64) {
    bool fits = true;
    for (size_t i = 0, n = raster.band_len(); i < n && fits; ++i)
      fits = encode_value(scale, Real4, raster.data.get_f64(i), raster.nodata).ok();
    if (fits) repr = Real4;
  }
  if (std::optional<std::string> v = metadata_value(raster, "pcraster_cellrepr")) {
    static const std::pair<std::string_view, CellRepr> kReprs[] = {
        {"u8", Uint1}, {"byte", Uint1}, {"uint1", Uint1}, {"cr_uint1", Uint1}, {"i32", Int4}, {"int4", Int4},
        {"cr_int4", Int4}, {"f32", Real4}, {"real4", Real4}, {"float32", Real4}, {"cr_real4", Real4},
        {"f64", Real8}, {"real8", Real8}, {"float64", Real8}, {"cr_real8", Real8}};
    bool found = false;
    for (const auto& [name, code] : kReprs)
      if (*v == name) { repr = code; found = true; }
    if (!found)
      return Err(RasterError::unsupported_data_type("unsupported PCRaster cell representation metadata '" + *v + "'"));
  }
  const bool allowed = (scale == Boolean || scale == Ldd) ? repr == Uint1
                       : integral_scale                   ? (repr == Uint1 || repr == Int4)
                                                          : (repr == Real4 || repr == Real8);
  const ReprInfo* info = repr_info(repr);
  if (!allowed)
    return Err(RasterError::unsupported_data_type("unsupported PCRaster writer profile: value_scale=" +
                                                  std::string(scale_name(scale)) + " cell_repr=" + std::string(info->name)));

  // First pass: every check, and the extremes, before the file exists.
  const size_t n = raster.band_len();
  std::optional<Encoded> lo, hi;
  for (size_t i = 0; i < n; ++i) {
    auto e = encode_value(scale, repr, raster.data.get_f64(i), raster.nodata);
    if (!e.ok()) return Err(std::move(e).error());
    if (e->missing) continue;
    if (!lo || e->value < lo->value) lo = *e;
    if (!hi || e->value > hi->value) hi = *e;
  }
  if (!lo) lo = hi = Encoded{true, 0};

  std::string out;
  out.reserve(kWriteBuffer + 64);
  out.append(kSignature);
  out.append(5, '\0');
  put_le<uint16_t>(out, 2);
  put_le<uint32_t>(out, 0);
  put_le<uint16_t>(out, 1);
  put_le<uint32_t>(out, 0);
  put_le<uint16_t>(out, 1);
  put_le<uint32_t>(out, 1);
  out.append(14, '\0');
  put_le<uint16_t>(out, scale);
  put_le<uint16_t>(out, repr);
  for (const Encoded& e : {*lo, *hi}) {
    const size_t start = out.size();
    put_cell(out, repr, e);
    out.append(8 - (out.size() - start), '\0');
  }
  put_le<double>(out, raster.x_min);
  put_le<double>(out, raster.y_min + double(raster.rows) * raster.cell_size_y);
  put_le<uint32_t>(out, uint32_t(raster.rows));
  put_le<uint32_t>(out, uint32_t(raster.cols));
  put_le<double>(out, raster.cell_size_x);
  put_le<double>(out, raster.cell_size_x);
  put_le<double>(out, 0.0);
  out.append(kHeader - out.size(), '\0');

  auto writer = kxbase::AtomicFileWriter::create(path);
  if (!writer.ok()) return Err(RasterError(std::move(writer).error()));
  for (size_t i = 0; i < n; ++i) {
    put_cell(out, repr, *encode_value(scale, repr, raster.data.get_f64(i), raster.nodata));
    if (out.size() >= kWriteBuffer) {
      if (auto w = writer->append(out); !w.ok()) return Err(RasterError(std::move(w).error()));
      out.clear();
    }
  }
  if (auto w = writer->append(out); !w.ok()) return Err(RasterError(std::move(w).error()));
  if (auto c = writer->commit(); !c.ok()) return Err(RasterError(std::move(c).error()));
  return header::write_prj_sidecar(path, header::prj_text_for_write(raster, {"pcraster_prj_text"}));
}

}  // namespace kxraster::formats::pcraster
