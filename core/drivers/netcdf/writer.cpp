// The classic-format writer: CDF-1, CDF-2 (64-bit offsets) and CDF-5
// (64-bit data) files built in memory by our own encoder, following CF-1.5:
// cell-centre coordinate variables ascending from the south edge, a
// grid-mapping variable, and one data variable holding every band with its
// rows stored south first.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>

#include "base/atomic_file.h"
#include "base/text.h"
#include "base/thread_pool.h"
#include "core/drivers/common/crs_text.h"
#include "core/drivers/common/header_text.h"
#include "core/drivers/common/raw_layout.h"
#include "core/drivers/netcdf/byte_swap.h"
#include "core/drivers/netcdf/file_model.h"
#include "core/drivers/netcdf/netcdf.h"
#include "core/drivers/netcdf/writer_steps.h"

namespace gorvex::drivers::netcdf {

namespace {

using kxraster::DataType;

constexpr uint32_t kDimensionTag = 0x0A, kVariableTag = 0x0B, kAttributeTag = 0x0C;
// CDF-1 offsets are signed 32-bit: payloads beyond this go to CDF-2.
constexpr uint64_t kCdf1Payload = 0x7FF00000;

struct Var {
  std::string name;
  std::vector<uint64_t> dims;
  AttrList attrs;
  int type = kDouble;
  // Small variables hold their bytes; the data variable is encoded straight
  // into the output.
  std::string data;
  uint64_t length = 0;
};

inline uint16_t bswap(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t bswap(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t bswap(uint64_t v) { return __builtin_bswap64(v); }

uint64_t padded(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

class Writer {
 public:
  explicit Writer(int version) : version_(version) {}
  std::string& bytes() { return out_; }

  void u32(uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out_.push_back(static_cast<char>(v >> s));
  }
  void u64(uint64_t v) {
    for (int s = 56; s >= 0; s -= 8) out_.push_back(static_cast<char>(v >> s));
  }
  void non_neg(uint64_t v) {
    if (version_ == 5) u64(v);
    else u32(static_cast<uint32_t>(v));
  }
  void pad() {
    while (out_.size() % 4) out_.push_back('\0');
  }
  void name(std::string_view n) {
    non_neg(n.size());
    out_ += n;
    pad();
  }
  void attrs(const AttrList& list) {
    if (list.empty()) {
      u32(0);
      non_neg(0);
      return;
    }
    u32(kAttributeTag);
    non_neg(list.size());
    for (const auto& [attr_name, value] : list) {
      name(attr_name);
      if (const auto* text = std::get_if<std::string>(&value)) {
        u32(kChar);
        non_neg(text->size());
        out_ += *text;
      } else if (const auto* doubles = std::get_if<std::vector<double>>(&value)) {
        u32(kDouble);
        non_neg(doubles->size());
        for (double d : *doubles) u64(std::bit_cast<uint64_t>(d));
      } else if (const auto* shorts = std::get_if<std::vector<int16_t>>(&value)) {
        u32(kShort);
        non_neg(shorts->size());
        for (int16_t s : *shorts) {
          out_.push_back(static_cast<char>(static_cast<uint16_t>(s) >> 8));
          out_.push_back(static_cast<char>(s & 0xFF));
        }
      } else {
        const auto& typed = std::get<TypedAttr>(value);
        u32(static_cast<uint32_t>(typed.type));
        non_neg(typed.count);
        out_ += typed.bytes;
      }
      pad();
    }
  }

 private:
  int version_;
  std::string out_;
};

std::string be_f64s(const std::vector<double>& v) {
  std::string out(v.size() * 8, '\0');
  for (size_t i = 0; i < v.size(); ++i) {
    const uint64_t b = bswap(std::bit_cast<uint64_t>(v[i]));
    std::memcpy(out.data() + 8 * i, &b, 8);
  }
  return out;
}

template <class T>
std::string be_bytes(T v) {
  std::string out(sizeof(T), '\0');
  if constexpr (sizeof(T) == 1) {
    std::memcpy(out.data(), &v, 1);
  } else {
    using U = std::conditional_t<sizeof(T) == 2, uint16_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>;
    const U b = bswap(std::bit_cast<U>(v));
    std::memcpy(out.data(), &b, sizeof(T));
  }
  return out;
}

int nc_type_of(DataType t, int version) {
  switch (t.value()) {
    case DataType::U8: return version == 5 ? kUByte : kByte;
    case DataType::I8: return kByte;
    case DataType::U16: return version == 5 ? kUShort : kShort;
    case DataType::I16: return kShort;
    case DataType::U32: return kUInt;
    case DataType::I32: return kInt;
    case DataType::U64: return kUInt64;
    case DataType::I64: return kInt64;
    case DataType::F32: return kFloat;
    default: return kDouble;
  }
}

bool integral_in(double v, double lo, double hi) { return v >= lo && v <= hi && v == std::trunc(v); }

// The _FillValue of a nodata value the variable's type holds exactly.
std::optional<TypedAttr> fill_value(DataType t, int type, double v) {
  auto typed = [&](std::string bytes) { return TypedAttr{type, 1, std::move(bytes)}; };
  switch (t.value()) {
    case DataType::U8:
      if (integral_in(v, 0, 255)) return typed(be_bytes(static_cast<uint8_t>(v)));
      return std::nullopt;
    case DataType::I8:
      if (integral_in(v, -128, 127)) return typed(be_bytes(static_cast<int8_t>(v)));
      return std::nullopt;
    case DataType::U16:
      if (integral_in(v, 0, 65535)) return typed(be_bytes(static_cast<uint16_t>(v)));
      return std::nullopt;
    case DataType::I16:
      if (integral_in(v, -32768, 32767)) return typed(be_bytes(static_cast<int16_t>(v)));
      return std::nullopt;
    case DataType::U32:
      if (integral_in(v, 0, 4294967295.0)) return typed(be_bytes(static_cast<uint32_t>(v)));
      return std::nullopt;
    case DataType::I32:
      if (integral_in(v, -2147483648.0, 2147483647.0)) return typed(be_bytes(static_cast<int32_t>(v)));
      return std::nullopt;
    case DataType::U64:
      if (!integral_in(v, 0, 18446744073709551616.0)) return std::nullopt;
      return typed(be_bytes(v >= 18446744073709551616.0 ? UINT64_MAX : static_cast<uint64_t>(v)));
    case DataType::I64:
      if (!integral_in(v, -9223372036854775808.0, 9223372036854775808.0)) return std::nullopt;
      return typed(be_bytes(v >= 9223372036854775808.0 ? INT64_MAX : static_cast<int64_t>(v)));
    case DataType::F32:
      if (std::isnan(v) || std::isinf(v) || static_cast<double>(static_cast<float>(v)) == v)
        return typed(be_bytes(static_cast<float>(v)));
      return std::nullopt;
    default:
      return typed(be_bytes(v));
  }
}

// Samples band by band, rows south first, each big-endian, appended to the
// file in batches of about 8 MiB whose rows are encoded on the worker pool:
// the file is never held whole in memory.
kxbase::Result<void, kxbase::IoError> append_payload(const kxraster::Raster& r, kxbase::AtomicFileWriter& file) {
  const size_t cols = r.cols, rows = r.rows, bands = std::max<size_t>(r.bands, 1);
  return r.data.visit([&](const auto& vec) -> kxbase::Result<void, kxbase::IoError> {
    using T = typename std::decay_t<decltype(vec)>::value_type;
    constexpr int kSize = static_cast<int>(sizeof(T));
    const size_t row_bytes = cols * kSize;
    if (row_bytes == 0 || rows == 0) return {};
    const size_t batch_rows = std::max<size_t>(1, (size_t{8} << 20) / row_bytes);
    const size_t task_rows = std::max<size_t>(1, (size_t{256} << 10) / row_bytes);
    std::vector<char> batch(std::min(rows, batch_rows) * row_bytes);
    for (size_t b = 0; b < bands; ++b) {
      for (size_t first = 0; first < rows; first += batch_rows) {
        const size_t n = std::min(batch_rows, rows - first);
        kxbase::global_pool().parallel_for((n + task_rows - 1) / task_rows, [&](size_t t) {
          for (size_t i = t * task_rows; i < std::min(n, (t + 1) * task_rows); ++i) {
            const T* src = vec.data() + (b * rows + (rows - 1 - (first + i))) * cols;
            swap_copy<kSize>(batch.data() + i * row_bytes, src, cols);
          }
        });
        if (auto w = file.append(std::string_view(batch.data(), n * row_bytes)); !w.ok()) return w;
      }
    }
    return {};
  });
}

// A name libnetcdf accepts: a letter, digit, '_' or multi-byte character
// first, no '/' or control character, no trailing blank.
bool valid_name(std::string_view n) {
  if (n.empty()) return false;
  const auto first = static_cast<unsigned char>(n[0]);
  if (!(std::isalnum(first) || first == '_' || first >= 0x80)) return false;
  for (const char ch : n) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || c == '/') return false;
  }
  return n.back() != ' ';
}

}  // namespace

std::string geotransform_text(const kxraster::Raster& r) {
  const double y_max = static_cast<double>(r.rows) * r.cell_size_y + r.y_min;
  std::string out;
  for (double v : {r.x_min, r.cell_size_x, 0.0, y_max, 0.0, -r.cell_size_y}) {
    out += common::header_number(v);
    out += ' ';
  }
  return out;
}

namespace {

// The value, in the raster's own terms, of the default fill of the stored
// variable type: readers take cells holding it as missing when the variable
// declares no _FillValue. None for the byte types, whose default fill
// readers do not apply.
std::optional<double> default_fill(DataType t, int nc_type) {
  switch (nc_type) {
    case kShort: return t == DataType::U16 ? 32769.0 : -32767.0;  // as unsigned when _Unsigned says so
    case kUShort: return 65535.0;
    case kInt: return -2147483647.0;
    case kUInt: return 4294967295.0;
    case kInt64: return -9223372036854775806.0;
    case kUInt64: return 18446744073709551614.0;
    case kFloat: return static_cast<double>(9.9692099683868690e+36f);
    case kDouble: return 9.9692099683868690e+36;
    default: return std::nullopt;
  }
}

// A _FillValue for a raster without nodata whose cells hold the default
// fill: a value no cell holds, so that none reads as missing.
std::optional<double> unused_fill(const kxraster::Raster& r) {
  double lo = -1.7976931348623157e308, hi = 1.7976931348623157e308;
  switch (r.data_type.value()) {
    case DataType::U16: lo = 0, hi = 65535; break;
    case DataType::I16: lo = -32768, hi = 32767; break;
    case DataType::U32: lo = 0, hi = 4294967295.0; break;
    case DataType::I32: lo = -2147483648.0, hi = 2147483647; break;
    case DataType::U64: lo = 0, hi = 18446744073709549568.0; break;  // the largest double below 2^64
    case DataType::I64: lo = -9223372036854775808.0, hi = 9223372036854774784.0; break;
    case DataType::F32: lo = -3.4028234663852886e38, hi = 3.4028234663852886e38; break;
    default: break;
  }
  const bool floating = r.data_type == DataType::F32 || r.data_type == DataType::F64;
  const double candidates[] = {lo, hi, floating ? -9999.0 : lo + 1, floating ? -99999.0 : hi - 1,
                               floating ? 0.0 : lo + 2, floating ? 1.0 : hi - 2};
  return common::first_unused(r.data, candidates);
}

}  // namespace

Result<void> write(const kxraster::Raster& raster, std::optional<double> nodata, const std::string& path,
                   const std::optional<std::string>& format, const std::vector<BandAttributes>& band_attributes) {
  int version = 1;
  if (format) {
    const std::string upper = kxbase::ascii_upper(*format);
    if (upper == "NC") version = 1;
    else if (upper == "NC2") version = 2;
    else if (upper == "NC5" || upper == "CDF5") version = 5;
    else
      return kxbase::Err(
          Error::invalid_argument("netCDF format '" + upper + "' is not supported (NC, NC2, NC5)"));
  }

  // Below CDF-5 the unsigned and 64-bit integer types have no netCDF type.
  std::optional<kxraster::Raster> converted;
  const DataType in_type = raster.data_type;
  if (version != 5 && (in_type == DataType::U32 || in_type == DataType::U64 || in_type == DataType::I64)) {
    KX_ASSIGN_OR_RETURN(converted, common::convert_exact(raster, nodata, DataType::F64, "netCDF below CDF-5"));
  }
  const kxraster::Raster& r = converted ? *converted : raster;
  const DataType type = r.data_type;
  const size_t bands = std::max<size_t>(r.bands, 1);
  const uint64_t payload = static_cast<uint64_t>(type.size_bytes()) * r.cols * r.rows * bands;
  if (version == 1 && payload > kCdf1Payload) version = 2;

  const crs::SpatialRef ref = common::spatial_ref(r.crs);
  const bool has_crs = !ref.is_empty();
  const bool geographic = has_crs && ref.is_geographic();
  // A rotated pole grid counts degrees along its own graticule (CF's
  // grid_longitude and grid_latitude).
  const bool rotated = has_crs && !geographic && rotated_pole(ref).has_value();
  const std::string x_name = geographic ? "lon" : rotated ? "rlon" : "x";
  const std::string y_name = geographic ? "lat" : rotated ? "rlat" : "y";

  std::vector<std::pair<std::string, uint64_t>> dims{{x_name, r.cols}, {y_name, r.rows}};
  if (bands >= 2) dims.emplace_back("band", bands);

  std::vector<Var> vars;
  std::string gm_name;
  if (has_crs) {
    GridMapping gm = grid_mapping(ref);
    gm.attrs.emplace_back("GeoTransform", geotransform_text(r));
    gm_name = gm.name;
    vars.push_back(Var{gm.name, {}, std::move(gm.attrs), kChar, std::string(1, '\0'), 1});
  }
  // The projected axes' unit as CF readers take it: the CRS's own unit.
  const std::optional<std::string> units =
      has_crs && !geographic && !rotated ? projected_units(ref) : std::nullopt;
  auto axis_attrs = [&](bool is_x) {
    AttrList a;
    if (rotated) {
      a.emplace_back("standard_name", std::string(is_x ? "grid_longitude" : "grid_latitude"));
      a.emplace_back("long_name", std::string(is_x ? "longitude in rotated pole grid" : "latitude in rotated pole grid"));
      a.emplace_back("units", std::string("degrees"));
    } else if (geographic) {
      a.emplace_back("standard_name", std::string(is_x ? "longitude" : "latitude"));
      a.emplace_back("long_name", std::string(is_x ? "longitude" : "latitude"));
      a.emplace_back("units", std::string(is_x ? "degrees_east" : "degrees_north"));
    } else {
      a.emplace_back("standard_name", std::string(is_x ? "projection_x_coordinate" : "projection_y_coordinate"));
      a.emplace_back("long_name", std::string(is_x ? "x coordinate of projection" : "y coordinate of projection"));
      if (units) a.emplace_back("units", *units);
    }
    return a;
  };
  std::vector<double> xs(r.cols), ys(r.rows);
  for (size_t i = 0; i < r.cols; ++i) xs[i] = (static_cast<double>(i) + 0.5) * r.cell_size_x + r.x_min;
  for (size_t j = 0; j < r.rows; ++j) ys[j] = (static_cast<double>(j) + 0.5) * r.cell_size_y + r.y_min;
  vars.push_back(Var{y_name, {1}, axis_attrs(false), kDouble, be_f64s(ys), ys.size() * 8});
  vars.push_back(Var{x_name, {0}, axis_attrs(true), kDouble, be_f64s(xs), xs.size() * 8});
  if (bands >= 2) {
    std::string numbers;
    for (size_t b = 1; b <= bands; ++b) numbers += be_bytes(static_cast<int32_t>(b));
    vars.push_back(Var{"band", {2}, {{"long_name", std::string("band number")}}, kInt, std::move(numbers), bands * 4});
  }

  const int data_type = nc_type_of(type, version);
  AttrList data_attrs;
  data_attrs.emplace_back("long_name", std::string(bands <= 1 ? "GDAL Band Number 1" : "GDAL Band Number"));
  if (version != 5 && (type == DataType::U8 || type == DataType::U16))
    data_attrs.emplace_back("_Unsigned", std::string("true"));
  if (type == DataType::I8) data_attrs.emplace_back("_Unsigned", std::string("false"));
  if (version != 5 && type == DataType::U8) data_attrs.emplace_back("valid_range", std::vector<int16_t>{0, 255});
  if (type == DataType::I8) data_attrs.emplace_back("valid_range", std::vector<int16_t>{-128, 127});
  std::optional<double> fill = nodata;
  if (!fill)
    if (const std::optional<double> d = default_fill(type, data_type))
      if (common::first_unused(r.data, std::span<const double>(&*d, 1)) != d) {
        fill = unused_fill(r);
        if (!fill)
          return kxbase::Err(Error::invalid_argument(
              "band 1: cells hold the netCDF default fill " + common::header_number(*d) +
              ", which readers take as missing, and every other fill value tried: give a nodata"));
      }
  if (fill)
    if (auto attr = fill_value(type, data_type, *fill)) data_attrs.emplace_back("_FillValue", std::move(*attr));
  // The bands share one variable, hence one packing: a scale and offset
  // every band carries alike are its scale_factor and add_offset.
  if (!band_attributes.empty()) {
    const BandAttributes& first = band_attributes.front();
    const bool alike = std::all_of(band_attributes.begin(), band_attributes.end(), [&](const BandAttributes& b) {
      return b.scale == first.scale && b.offset == first.offset;
    });
    if (alike && first.scale && *first.scale != 1.0)
      data_attrs.emplace_back("scale_factor", std::vector<double>{*first.scale});
    if (alike && first.offset && *first.offset != 0.0)
      data_attrs.emplace_back("add_offset", std::vector<double>{*first.offset});
  }
  if (has_crs) data_attrs.emplace_back("grid_mapping", gm_name);
  vars.push_back(Var{bands <= 1 ? "Band1" : "band_data",
                     bands <= 1 ? std::vector<uint64_t>{1, 0} : std::vector<uint64_t>{2, 1, 0}, std::move(data_attrs),
                     data_type, {}, payload});

  AttrList globals;
  globals.emplace_back("Conventions", std::string("CF-1.5"));
  for (const auto& [key, value] : r.metadata) {
    if (key.size() < 10 || !key.starts_with("NC_GLOBAL#")) continue;
    const std::string name = key.substr(10);
    // Conventions and history are this writer's own; a name libnetcdf would
    // refuse, or one already written, would make the file unreadable.
    if (name == "Conventions" || name == "history" || !valid_name(name)) continue;
    bool seen = false;
    for (const auto& g : globals) seen = seen || g.first == name;
    if (!seen) globals.emplace_back(name, value);
  }
  globals.emplace_back("history", std::string("Created by gorvex"));

  Writer w(version);
  std::string& h = w.bytes();
  h += "CDF";
  h.push_back(static_cast<char>(version));
  w.non_neg(0);
  w.u32(kDimensionTag);
  w.non_neg(dims.size());
  for (const auto& [name, len] : dims) {
    w.name(name);
    w.non_neg(len);
  }
  w.attrs(globals);
  w.u32(kVariableTag);
  w.non_neg(vars.size());
  std::vector<size_t> begin_at;
  for (const Var& v : vars) {
    w.name(v.name);
    w.non_neg(v.dims.size());
    for (uint64_t d : v.dims) w.non_neg(d);
    w.attrs(v.attrs);
    w.u32(static_cast<uint32_t>(v.type));
    const uint64_t vsize = padded(v.length);
    w.non_neg(version != 5 && vsize >= 0xFFFFFFFFull ? 0xFFFFFFFFull : vsize);
    begin_at.push_back(h.size());
    if (version == 1) w.u32(0);
    else w.u64(0);
  }

  // Begins follow the header; each variable's data is padded to 4 bytes.
  uint64_t offset = h.size();
  for (size_t i = 0; i < vars.size(); ++i) {
    const size_t at = begin_at[i];
    if (version == 1) {
      for (int k = 0; k < 4; ++k) h[at + k] = static_cast<char>(offset >> (24 - 8 * k));
    } else {
      for (int k = 0; k < 8; ++k) h[at + k] = static_cast<char>(offset >> (56 - 8 * k));
    }
    offset += padded(vars[i].length);
  }
  auto file = kxbase::AtomicFileWriter::create(path);
  if (!file.ok()) return kxbase::Err(Error(std::move(file).error()));
  auto append = [&](std::string_view bytes) { return file->append(bytes); };
  kxbase::Result<void, kxbase::IoError> done = append(h);
  for (const Var& v : vars) {
    if (!done.ok()) break;
    if (v.data.empty() && v.length > 0) done = append_payload(r, *file);
    else done = append(v.data);
    if (done.ok()) done = append(std::string_view("\0\0\0", padded(v.length) - v.length));
  }
  if (done.ok()) done = file->commit();
  if (!done.ok()) return kxbase::Err(Error(std::move(done).error()));
  return {};
}

}  // namespace gorvex::drivers::netcdf
