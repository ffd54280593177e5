#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <span>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/atomic_file.h"
#include "base/byte_order.h"
#include "base/dates.h"
#include "base/number_format.h"
#include "core/arrow/layer_to_arrow.h"
#include "core/crs/identify.h"
#include "core/crs/spatial_ref.h"
#include "core/drivers/vector/geoparquet/geoparquet.h"
#include "core/drivers/vector/projjson/projjson.h"
#include "core/drivers/vector/writer_common.h"
#include "core/par.h"
#include "core/parquet/writer.h"
#include "core/vector.h"
#include "vector_lib/wkb.h"

namespace gorvex::geoparquet {

using kxvector::Feature;
using kxvector::FieldType;
using kxvector::FieldValue;
using kxvector::FieldValueKind;

namespace {

// TimestampUtc: date-times that all carry a zone, stored as UTC instants.
enum class Kind : uint8_t { Int32, Int64, Float64, Text, Boolean, Binary, Date, TimestampMs, TimestampUtc };

// A Float truncated toward zero into 64 bits: NaN gives 0, out-of-range
// values the nearest end.
int64_t saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// One attribute value as the writer reads it, from a Feature or from a
// column alike: its kind, its number (integer, float bits, boolean) and its
// bytes (texts, dates, blobs), viewed in place.
struct Cell {
  FieldValueKind kind = FieldValueKind::Null;
  int64_t number = 0;
  std::string_view bytes;

  bool is_null() const { return kind == FieldValueKind::Null; }
  const int64_t* if_integer() const { return kind == FieldValueKind::Integer ? &number : nullptr; }
  std::optional<double> if_float() const {
    if (kind != FieldValueKind::Float) return std::nullopt;
    return std::bit_cast<double>(number);
  }
  std::optional<bool> if_boolean() const {
    if (kind != FieldValueKind::Boolean) return std::nullopt;
    return number != 0;
  }
  std::optional<std::string_view> if_blob() const {
    if (kind != FieldValueKind::Blob) return std::nullopt;
    return bytes;
  }
};

Cell cell_of(const FieldValue& v) {
  Cell c;
  c.kind = v.kind();
  switch (c.kind) {
    case FieldValueKind::Integer: c.number = *v.if_integer(); break;
    case FieldValueKind::Float: c.number = std::bit_cast<int64_t>(*v.if_float()); break;
    case FieldValueKind::Boolean: c.number = *v.if_boolean() ? 1 : 0; break;
    case FieldValueKind::Text: c.bytes = *v.if_text(); break;
    case FieldValueKind::Date: c.bytes = v.if_date()->text; break;
    case FieldValueKind::DateTime: c.bytes = v.if_date_time()->text; break;
    case FieldValueKind::Blob:
      c.bytes = std::string_view(reinterpret_cast<const char*>(v.if_blob()->data()), v.if_blob()->size());
      break;
    case FieldValueKind::Null: break;
  }
  return c;
}

// What the writer needs of one geometry: its type, whether it has z (by the
// rule of vector::geometry_has_z) and its box.
struct GeometrySummary {
  uint8_t type = 0;  // kxvector::GeometryType
  bool z = false;
  std::optional<kxvector::BBox> box;
};

// Summaries of the WKB this system writes (little-endian, ISO codes, z or
// not per geometry, no m), read without building the geometry. Anything else
// is decoded instead.
class WkbScan {
 public:
  explicit WkbScan(std::span<const uint8_t> b) : b_(b) {}

  std::optional<GeometrySummary> run() {
    uint8_t type = 0;
    bool z = false;
    if (!geometry(0, type, z) || pos_ != b_.size()) return std::nullopt;
    GeometrySummary out{type, z, std::nullopt};
    if (any_) out.box = box_;
    return out;
  }

 private:
  bool u32(uint32_t& v) {
    if (b_.size() - pos_ < 4) return false;
    std::memcpy(&v, b_.data() + pos_, 4);
    pos_ += 4;
    return true;
  }
  bool coords(uint32_t n, bool z) {
    const size_t width = z ? 24 : 16;
    if (n > (b_.size() - pos_) / width) return false;
    const uint8_t* at = b_.data() + pos_;
#if defined(__SSE2__)
    if (!box_pairs(at, n, width)) box_in_order(at, n, width);
#else
    box_in_order(at, n, width);
#endif
    pos_ += static_cast<size_t>(n) * width;
    any_ = any_ || n > 0;
    return true;
  }
  // The bounds folded in coordinate by coordinate, as BBox::expand does (a
  // NaN coordinate leaves them as they are; of equal values the first met
  // stays). In locals: stored into the box at every coordinate they were
  // read back too, since the WKB's bytes may alias anything.
  void box_in_order(const uint8_t* at, uint32_t n, size_t width) {
    double lo_x = box_.min_x, lo_y = box_.min_y, hi_x = box_.max_x, hi_y = box_.max_y;
    for (uint32_t i = 0; i < n; ++i, at += width) {
      double xy[2];
      std::memcpy(xy, at, 16);
      lo_x = xy[0] < lo_x ? xy[0] : lo_x;
      hi_x = xy[0] > hi_x ? xy[0] : hi_x;
      lo_y = xy[1] < lo_y ? xy[1] : lo_y;
      hi_y = xy[1] > hi_y ? xy[1] : hi_y;
    }
    box_.min_x = lo_x, box_.min_y = lo_y, box_.max_x = hi_x, box_.max_y = hi_y;
  }
#if defined(__SSE2__)
  // The same bounds, x and y side by side in four independent pairs of
  // lanes (one chain of comparisons waited on the one before). MINPD and
  // MAXPD keep their second operand for NaN or equal values, as the
  // comparisons above do. Values of equal order and different bits are
  // zeros of both signs only, where the first met must stay: a bound of
  // zero is left to box_in_order (false, the box untouched).
  bool box_pairs(const uint8_t* at, uint32_t n, size_t width) {
    const double inf = std::numeric_limits<double>::infinity();
    __m128d lo[4] = {_mm_set_pd(box_.min_y, box_.min_x), _mm_set1_pd(inf), _mm_set1_pd(inf), _mm_set1_pd(inf)};
    __m128d hi[4] = {_mm_set_pd(box_.max_y, box_.max_x), _mm_set1_pd(-inf), _mm_set1_pd(-inf), _mm_set1_pd(-inf)};
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4, at += 4 * width) {
      for (int k = 0; k < 4; ++k) {
        const __m128d xy = _mm_loadu_pd(reinterpret_cast<const double*>(at + k * width));
        lo[k] = _mm_min_pd(xy, lo[k]);
        hi[k] = _mm_max_pd(xy, hi[k]);
      }
    }
    for (; i < n; ++i, at += width) {
      const __m128d xy = _mm_loadu_pd(reinterpret_cast<const double*>(at));
      lo[0] = _mm_min_pd(xy, lo[0]);
      hi[0] = _mm_max_pd(xy, hi[0]);
    }
    const __m128d l = _mm_min_pd(_mm_min_pd(lo[3], lo[2]), _mm_min_pd(lo[1], lo[0]));
    const __m128d h = _mm_max_pd(_mm_max_pd(hi[3], hi[2]), _mm_max_pd(hi[1], hi[0]));
    const __m128d zero = _mm_setzero_pd();
    if (_mm_movemask_pd(_mm_or_pd(_mm_cmpeq_pd(l, zero), _mm_cmpeq_pd(h, zero))) != 0) return false;
    double lv[2], hv[2];
    _mm_storeu_pd(lv, l);
    _mm_storeu_pd(hv, h);
    box_.min_x = lv[0], box_.min_y = lv[1], box_.max_x = hv[0], box_.max_y = hv[1];
    return true;
  }
#endif
  // One geometry; `z` as geometry_has_z gives it: the first coordinate's z
  // (the first member's for multis), any member's for collections.
  bool geometry(int depth, uint8_t& type, bool& z) {
    if (depth > 64 || b_.size() - pos_ < 5 || b_[pos_] != 1) return false;
    ++pos_;
    uint32_t code = 0;
    (void)u32(code);
    const bool hz = code > 1000;
    if (code > 1000) code -= 1000;
    if (code < 1 || code > 7) return false;
    type = static_cast<uint8_t>(code - 1);
    if (code == 1) {
      z = hz;
      return coords(1, hz);
    }
    uint32_t n = 0;
    if (!u32(n)) return false;
    if (code == 2) {
      z = n > 0 && hz;
      return coords(n, hz);
    }
    if (code == 3) {
      z = false;
      for (uint32_t r = 0; r < n; ++r) {
        uint32_t k = 0;
        if (!u32(k)) return false;
        if (r == 0) z = k > 0 && hz;
        if (!coords(k, hz)) return false;
      }
      return true;
    }
    // Members take at least 5 bytes each.
    if (n > (b_.size() - pos_) / 5) return false;
    z = false;
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t t = 0;
      bool mz = false;
      if (!geometry(depth + 1, t, mz)) return false;
      // Multis hold their own member kind only.
      if (code != 7 && t != code - 4) return false;
      if (code == 7 ? mz : i == 0) z = z || mz;
    }
    return true;
  }

  std::span<const uint8_t> b_;
  size_t pos_ = 0;
  kxvector::BBox box_;
  bool any_ = false;
};

GeometrySummary summary_of(const kxvector::Geometry& g) {
  return {static_cast<uint8_t>(g.type()), vector::geometry_has_z(g), g.bbox()};
}

// wkb_summary of anything but a 2D point.
[[gnu::noinline]] GeometrySummary scanned_summary(std::span<const uint8_t> wkb) {
  if (auto s = WkbScan(wkb).run()) return *s;
  auto g = kxvector::Geometry::from_wkb(wkb);
  if (!g.ok()) return {};
  return summary_of(*g);
}

inline GeometrySummary wkb_summary(std::span<const uint8_t> wkb) {
  // A 2D point, the commonest row, read directly.
  if (wkb.size() == 21 && wkb[0] == 1 && kxbase::load_le<uint32_t>(wkb.data() + 1) == 1) {
    const double x = kxbase::load_le<double>(wkb.data() + 5), y = kxbase::load_le<double>(wkb.data() + 13);
    kxvector::BBox box;
    box.expand(x, y);
    return {0, false, box};
  }
  return scanned_summary(wkb);
}

// The rows of one slice of a layer held as Features.
struct FeatureRows {
  std::span<const Feature> fs;

  size_t size() const { return fs.size(); }
  Cell cell(size_t i, size_t pos) const {
    // Feature::get inlined: the writer reads every cell of the layer.
    return pos < fs[i].attributes.size() ? cell_of(fs[i].attributes[pos]) : Cell();
  }
  FeatureRows slice(size_t first, size_t n) const { return {fs.subspan(first, n)}; }
  size_t wkb_size(size_t i) const {
    return kxvector::geometry::wkb_size(*fs[i].geometry, kxvector::geometry::WkbMeasures::Write);
  }
  std::optional<GeometrySummary> summary(size_t i) const {
    if (!fs[i].geometry) return std::nullopt;
    return summary_of(*fs[i].geometry);
  }
  void append_wkb(size_t i, std::vector<uint8_t>& out) const {
    kxvector::geometry::wkb_write(out, *fs[i].geometry, kxvector::geometry::WkbMeasures::Write);
  }
};

// The rows of one slice of a layer held as columns; the WKB is copied as it
// is (it was written from the geometry the Features would hold).
struct ColumnRows {
  const vector::LayerColumns* c;
  size_t first = 0, n = 0;
  // Every row's summary, made once for the whole layer; when empty, each
  // is made from its WKB where it is needed.
  std::span<const std::optional<GeometrySummary>> summaries;
  // Whether batches may point into the columns rather than copy them: so
  // when the columns outlive every batch made of them.
  bool borrow = false;

  size_t size() const { return n; }
  Cell cell(size_t i, size_t pos) const {
    if (pos >= c->values.size()) return Cell();
    const vector::ValueColumn& v = c->values[pos];
    const size_t row = first + i;
    Cell out;
    out.kind = v.kind(row);
    if (!v.numbers.empty()) out.number = v.numbers[row];
    if (!v.ends.empty()) out.bytes = v.text(row);
    return out;
  }
  ColumnRows slice(size_t at, size_t len) const { return {c, first + at, len, summaries, borrow}; }
  size_t wkb_size(size_t i) const { return c->wkb_of(first + i).size(); }
  std::optional<GeometrySummary> summary(size_t i) const {
    if (!summaries.empty()) return summaries[first + i];
    if (!c->has_geometry[first + i]) return std::nullopt;
    return wkb_summary(c->wkb_of(first + i));
  }
  void append_wkb(size_t i, std::vector<uint8_t>& out) const {
    const auto w = c->wkb_of(first + i);
    out.insert(out.end(), w.begin(), w.end());
  }
};

bool fits32(int64_t v) { return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max(); }

std::optional<std::string_view> date_text(const Cell& v) {
  if (v.kind == FieldValueKind::Text || v.kind == FieldValueKind::Date || v.kind == FieldValueKind::DateTime)
    return v.bytes;
  return std::nullopt;
}

// The kind of a column's values in one slice of the rows.
template <class Rows>
Kind slice_kind(const Rows& fs, size_t pos, FieldType type) {
  switch (type) {
    case FieldType::Integer:
      for (size_t r = 0; r < fs.size(); ++r) {
        const Cell v = fs.cell(r, pos);
        if (v.is_null()) continue;
        if (const auto* i = v.if_integer()) {
          if (!fits32(*i)) return Kind::Int64;
        } else if (const auto d = v.if_float()) {
          if (!fits32(saturate(*d))) return Kind::Int64;
        } else {
          return Kind::Int64;
        }
      }
      return Kind::Int32;
    case FieldType::Float: return Kind::Float64;
    case FieldType::Boolean: return Kind::Boolean;
    case FieldType::Blob: return Kind::Binary;
    case FieldType::Date:
    case FieldType::DateTime:
      for (size_t r = 0; r < fs.size(); ++r) {
        const Cell v = fs.cell(r, pos);
        if (v.is_null()) continue;
        const auto t = date_text(v);
        if (!t) return Kind::Text;
        if (type == FieldType::Date ? !kxbase::dates::parse_date(*t) : !kxbase::dates::parse_datetime(*t))
          return Kind::Text;
      }
      return type == FieldType::Date ? Kind::Date : Kind::TimestampMs;
    default: return Kind::Text;
  }
}

arrow::TypePtr kind_type(Kind k) {
  switch (k) {
    case Kind::Int32: return arrow::int32();
    case Kind::Int64: return arrow::int64();
    case Kind::Float64: return arrow::float64();
    case Kind::Text: return arrow::utf8();
    case Kind::Boolean: return arrow::boolean();
    case Kind::Binary: return arrow::binary();
    case Kind::Date: return arrow::date32();
    case Kind::TimestampMs: return arrow::timestamp(arrow::TimeUnit::Milli);
    case Kind::TimestampUtc: return arrow::timestamp(arrow::TimeUnit::Milli, "UTC");
  }
  return arrow::utf8();
}

// Text of a Float: the shortest round-trip digits in positional notation.
std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  return kxbase::format_shortest(d);
}

// Cells of one column in a slice. Values that do not fit their kind are null.
// `odd` is set when odd_cell(value, cell) holds for some value.
template <class T, class Rows, class CellOf, class OddCell>
arrow::Array fixed_column(arrow::TypePtr type, const Rows& fs, size_t pos, CellOf cell, OddCell odd_cell, bool& odd) {
  std::vector<T> vals(fs.size(), T{});
  std::vector<bool> valid;
  int64_t nulls = 0;
  for (size_t i = 0; i < fs.size(); ++i) {
    const Cell v = fs.cell(i, pos);
    const auto c = cell(v);
    if (odd_cell(v, c)) odd = true;
    if (c) {
      vals[i] = *c;
    } else {
      if (valid.empty()) valid.assign(fs.size(), true);
      valid[i] = false;
    }
  }
  arrow::Buffer vb;
  if (!valid.empty()) vb = arrow::validity_buffer(valid, &nulls);
  return arrow::primitive_array(std::move(type), static_cast<int64_t>(fs.size()), arrow::Buffer::from_vector(std::move(vals)),
                                std::move(vb), nulls);
}

std::optional<int32_t> int32_cell(const Cell& v) {
  if (const auto* i = v.if_integer()) return static_cast<int32_t>(*i);
  if (const auto d = v.if_float()) return static_cast<int32_t>(saturate(*d));
  return std::nullopt;
}
std::optional<int64_t> int64_cell(const Cell& v) {
  if (const auto* i = v.if_integer()) return *i;
  if (const auto d = v.if_float()) return saturate(*d);
  return std::nullopt;
}
std::optional<double> float_cell(const Cell& v) {
  if (const auto* i = v.if_integer()) return static_cast<double>(*i);
  if (const auto d = v.if_float()) return *d;
  return std::nullopt;
}
std::optional<int32_t> date_cell(const Cell& v) {
  const auto t = date_text(v);
  return t ? kxbase::dates::parse_date(*t) : std::nullopt;
}
std::optional<int64_t> ms_cell(const Cell& v) {
  const auto t = date_text(v);
  return t ? kxbase::dates::parse_datetime(*t) : std::nullopt;
}

// The zones of a date-time column's texts: Utc when every value carries
// one (the instants are then stored as UTC, as readers take a zoned
// timestamp), TimestampMs when none does, Text when they are mixed (one
// column cannot hold both).
template <class Rows>
Kind zoned_kind(const Rows& rows, size_t pos) {
  bool zoned = false, plain = false;
  for (size_t r = 0; r < rows.size(); ++r) {
    const auto t = date_text(rows.cell(r, pos));
    if (!t) continue;
    (::gorvex::arrow::has_zone(*t) ? zoned : plain) = true;
    if (zoned && plain) return Kind::Text;
  }
  return zoned ? Kind::TimestampUtc : Kind::TimestampMs;
}

// Binary-like column of optional byte strings: cell(i, data) appends value i
// to `data` and says whether it is present. Fails past 32-bit offsets.
template <class Cell>
Result<arrow::Array> bytes_column(arrow::TypePtr type, size_t n, Cell cell, size_t reserve = 0) {
  std::vector<int32_t> offs(n + 1, 0);
  std::vector<uint8_t> data;
  data.reserve(reserve);
  std::vector<bool> valid;
  for (size_t i = 0; i < n; ++i) {
    if (!cell(i, data)) {
      if (valid.empty()) valid.assign(n, true);
      valid[i] = false;
    }
    if (data.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
      return kxbase::Err(Error::invalid_data("Parquet: more than 2 GiB of values in one batch"));
    offs[i + 1] = static_cast<int32_t>(data.size());
  }
  int64_t nulls = 0;
  arrow::Buffer vb;
  if (!valid.empty()) vb = arrow::validity_buffer(valid, &nulls);
  return arrow::binary_array(std::move(type), static_cast<int64_t>(n), arrow::Buffer::from_vector(std::move(offs)),
                             arrow::Buffer::from_vector(std::move(data)), std::move(vb), nulls);
}

void append_text(std::string_view t, std::vector<uint8_t>& out) { out.insert(out.end(), t.begin(), t.end()); }

// One column of a slice. `odd` is set when an Int64 column holds a value
// that makes it Int64 rather than Int32, or a date column a value that is not
// a date of its kind (the column is then Text).
// Room for `n` values that are all written before use, so not cleared
// first, handed on as a buffer without a copy.
template <class T>
class Slots {
 public:
  explicit Slots(size_t n) : n_(n), p_(std::make_shared_for_overwrite<T[]>(std::max<size_t>(1, n))) {}
  T& operator[](size_t i) { return p_[i]; }
  arrow::Buffer buffer() && {
    const auto* d = reinterpret_cast<const uint8_t*>(p_.get());
    return arrow::Buffer(d, n_ * sizeof(T), std::shared_ptr<const void>(std::move(p_), d));
  }

 private:
  size_t n_;
  std::shared_ptr<T[]> p_;
};

// A buffer of `n` values of the rows' columns: over them in place when the
// rows borrow (the batches of a layer's write live only while the file is
// written, and the layer outlives them), else a copy.
template <class T>
arrow::Buffer view_of(const ColumnRows& rows, const T* values, size_t n) {
  if (!rows.borrow) return arrow::Buffer::from_vector(std::vector<T>(values, values + n));
  return arrow::Buffer(reinterpret_cast<const uint8_t*>(values), n * sizeof(T), nullptr);
}

// A number column of a slice of columns whose values are all of one kind
// (integers, or floats for a Float64 column), copied straight from their
// slots: what fixed_column gives for such a slice. None otherwise.
std::optional<arrow::Array> dense_numbers(Kind kind, const ColumnRows& fs, size_t pos, bool& odd) {
  if (pos >= fs.c->values.size() || fs.n == 0) return std::nullopt;
  const vector::ValueColumn& v = fs.c->values[pos];
  if (v.numbers.empty()) return std::nullopt;
  const uint8_t* kinds = v.kinds.data() + fs.first;
  const auto all = [&](FieldValueKind k) {
    return std::all_of(kinds, kinds + fs.n, [&](uint8_t x) { return x == static_cast<uint8_t>(k); });
  };
  const int64_t* numbers = v.numbers.data() + fs.first;
  const int64_t len = static_cast<int64_t>(fs.n);
  switch (kind) {
    case Kind::Int32:
    case Kind::Int64: {
      if (!all(FieldValueKind::Integer)) return std::nullopt;
      if (kind == Kind::Int64) {
        for (size_t i = 0; i < fs.n && !odd; ++i) odd = !fits32(numbers[i]);
        return arrow::primitive_array(arrow::int64(), len, view_of(fs, numbers, fs.n));
      }
      Slots<int32_t> vals(fs.n);
      for (size_t i = 0; i < fs.n; ++i) vals[i] = static_cast<int32_t>(numbers[i]);
      return arrow::primitive_array(arrow::int32(), len, std::move(vals).buffer());
    }
    case Kind::Float64: {
      // Float cells hold their double's bits: the slots are the values.
      if (all(FieldValueKind::Float)) return arrow::primitive_array(arrow::float64(), len, view_of(fs, numbers, fs.n));
      std::vector<double> vals(fs.n);
      if (all(FieldValueKind::Integer))
        for (size_t i = 0; i < fs.n; ++i) vals[i] = static_cast<double>(numbers[i]);
      else return std::nullopt;
      return arrow::primitive_array(arrow::float64(), len, arrow::Buffer::from_vector(std::move(vals)));
    }
    default: return std::nullopt;
  }
}

// A text column of a slice of columns whose values are all texts (or dates
// and times, written as their texts): their bytes are one run of the
// column's buffer. None otherwise.
std::optional<Result<arrow::Array>> dense_texts(Kind kind, const ColumnRows& fs, size_t pos) {
  if (kind != Kind::Text || pos >= fs.c->values.size() || fs.n == 0) return std::nullopt;
  const vector::ValueColumn& v = fs.c->values[pos];
  if (v.ends.empty()) return std::nullopt;
  const uint8_t* kinds = v.kinds.data() + fs.first;
  const bool texts = std::all_of(kinds, kinds + fs.n, [](uint8_t k) {
    return k == static_cast<uint8_t>(FieldValueKind::Text) || k == static_cast<uint8_t>(FieldValueKind::Date) ||
           k == static_cast<uint8_t>(FieldValueKind::DateTime);
  });
  if (!texts) return std::nullopt;
  const uint64_t begin = fs.first == 0 ? 0 : v.ends[fs.first - 1], end = v.ends[fs.first + fs.n - 1];
  if (end - begin > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
    return Result<arrow::Array>(kxbase::Err(Error::invalid_data("Parquet: more than 2 GiB of values in one batch")));
  std::vector<int32_t> offs(fs.n + 1, 0);
  for (size_t i = 0; i < fs.n; ++i) offs[i + 1] = static_cast<int32_t>(v.ends[fs.first + i] - begin);
  return Result<arrow::Array>(arrow::binary_array(
      arrow::utf8(), static_cast<int64_t>(fs.n), arrow::Buffer::from_vector(std::move(offs)),
      view_of(fs, reinterpret_cast<const uint8_t*>(v.bytes.data()) + begin, static_cast<size_t>(end - begin)),
      arrow::Buffer(), 0));
}

// A date column of a slice of columns, its texts read straight from the
// column's buffer: what fixed_column gives with date_cell. None when the
// column holds no bytes.
std::optional<arrow::Array> column_dates(Kind kind, const ColumnRows& fs, size_t pos, bool& odd) {
  if (kind != Kind::Date || pos >= fs.c->values.size() || fs.n == 0) return std::nullopt;
  const vector::ValueColumn& v = fs.c->values[pos];
  if (v.ends.empty()) return std::nullopt;
  kxbase::dates::DateReader days;
  Slots<int32_t> vals(fs.n);
  std::vector<bool> valid;
  uint64_t begin = fs.first == 0 ? 0 : v.ends[fs.first - 1];
  for (size_t i = 0; i < fs.n; ++i) {
    const size_t row = fs.first + i;
    const uint64_t end = v.ends[row];
    const auto k = static_cast<FieldValueKind>(v.kinds[row]);
    std::optional<int32_t> d;
    if (k == FieldValueKind::Text || k == FieldValueKind::Date || k == FieldValueKind::DateTime)
      d = days(std::string_view(v.bytes).substr(begin, end - begin));
    begin = end;
    vals[i] = d.value_or(0);
    if (d) continue;
    odd = odd || k != FieldValueKind::Null;
    if (valid.empty()) valid.assign(fs.n, true);
    valid[i] = false;
  }
  int64_t nulls = 0;
  arrow::Buffer vb;
  if (!valid.empty()) vb = arrow::validity_buffer(valid, &nulls);
  return arrow::primitive_array(arrow::date32(), static_cast<int64_t>(fs.n), std::move(vals).buffer(), std::move(vb),
                                nulls);
}

template <class Rows>
Result<arrow::Array> build(Kind kind, const Rows& fs, size_t pos, bool& odd) {
  if constexpr (std::is_same_v<Rows, ColumnRows>) {
    if (auto a = dense_numbers(kind, fs, pos, odd)) return std::move(*a);
    if (auto a = column_dates(kind, fs, pos, odd)) return std::move(*a);
    if (auto a = dense_texts(kind, fs, pos)) return std::move(*a);
  }
  const auto never = [](const Cell&, const auto&) { return false; };
  const auto unparsed = [](const Cell& v, const auto& c) { return !c && !v.is_null(); };
  switch (kind) {
    case Kind::Int32: return fixed_column<int32_t>(arrow::int32(), fs, pos, int32_cell, never, odd);
    case Kind::Int64:
      return fixed_column<int64_t>(arrow::int64(), fs, pos, int64_cell,
                                   [](const Cell& v, const std::optional<int64_t>& c) {
                                     return c ? !fits32(*c) : !v.is_null();
                                   },
                                   odd);
    case Kind::Float64: return fixed_column<double>(arrow::float64(), fs, pos, float_cell, never, odd);
    case Kind::Date: {
      kxbase::dates::DateReader days;
      const auto cell = [&days](const Cell& v) -> std::optional<int32_t> {
        const auto t = date_text(v);
        return t ? days(*t) : std::nullopt;
      };
      return fixed_column<int32_t>(arrow::date32(), fs, pos, cell, unparsed, odd);
    }
    case Kind::TimestampMs:
    case Kind::TimestampUtc:
      return fixed_column<int64_t>(kind_type(kind), fs, pos, ms_cell, unparsed, odd);
    case Kind::Boolean: {
      std::vector<uint8_t> bits((fs.size() + 7) / 8, 0);
      std::vector<bool> valid;
      for (size_t i = 0; i < fs.size(); ++i) {
        if (const auto b = fs.cell(i, pos).if_boolean()) {
          if (*b) bits[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
        } else {
          if (valid.empty()) valid.assign(fs.size(), true);
          valid[i] = false;
        }
      }
      int64_t nulls = 0;
      arrow::Buffer vb;
      if (!valid.empty()) vb = arrow::validity_buffer(valid, &nulls);
      return arrow::primitive_array(arrow::boolean(), static_cast<int64_t>(fs.size()),
                                    arrow::Buffer::from_vector(std::move(bits)), std::move(vb), nulls);
    }
    case Kind::Binary:
      return bytes_column(arrow::binary(), fs.size(), [&](size_t i, std::vector<uint8_t>& out) {
        const auto b = fs.cell(i, pos).if_blob();
        if (!b) return false;
        out.insert(out.end(), b->begin(), b->end());
        return true;
      });
    case Kind::Text:
      return bytes_column(arrow::utf8(), fs.size(), [&](size_t i, std::vector<uint8_t>& out) {
        const Cell v = fs.cell(i, pos);
        if (const auto t = date_text(v)) append_text(*t, out);
        else if (const auto* n = v.if_integer()) append_text(std::to_string(*n), out);
        else if (const auto d = v.if_float()) append_text(float_text(*d), out);
        else if (const auto b = v.if_boolean()) append_text(*b ? "true" : "false", out);
        else return false;
        return true;
      });
  }
  return kxbase::Err(Error::invalid_data("Parquet: unknown column kind"));
}

// Running union of boxes; a NaN in an incoming box leaves that bound as is.
void merge(std::optional<kxvector::BBox>& acc, const kxvector::BBox& b) {
  if (!acc) {
    acc = b;
    return;
  }
  if (b.min_x < acc->min_x) acc->min_x = b.min_x;
  if (b.min_y < acc->min_y) acc->min_y = b.min_y;
  if (b.max_x > acc->max_x) acc->max_x = b.max_x;
  if (b.max_y > acc->max_y) acc->max_y = b.max_y;
}

// The geometry types (names in the order the kinds first appear, a flag
// per (type, z)) and the union of the boxes of rows seen in order.
struct GeoTypes {
  std::vector<std::string> types;
  std::vector<std::pair<uint8_t, bool>> keys;  // (type, z) of each name
  std::array<std::array<bool, 2>, 256> seen{};
  std::optional<kxvector::BBox> total;
  bool nan = false;  // a box with a NaN bound was met

  void add_key(uint8_t type, bool z) {
    if (bool& s = seen[type][z]; !s) {
      s = true;
      std::string name(kxvector::geometry_type_name(static_cast<kxvector::GeometryType>(type)));
      if (z) name += " Z";
      types.push_back(std::move(name));
      keys.emplace_back(type, z);
    }
  }
  void add(const std::optional<GeometrySummary>& it) {
    if (!it) return;
    if (!seen[it->type][it->z]) add_key(it->type, it->z);
    if (it->box) {
      const kxvector::BBox& b = *it->box;
      nan = nan || std::isnan(b.min_x) || std::isnan(b.min_y) || std::isnan(b.max_x) || std::isnan(b.max_y);
      merge(total, b);
    }
  }
};

// Numbers of the "geo" document in the shared JSON number form ("1.0").
std::string json_number(double v) {
  return compact_json(Json(v));
}

std::string json_string(const std::string& s) { return Json(s).dump(); }

// One row group's batch: the attribute columns, the WKB column (built in one
// buffer) and the box struct. Nullopt when a column passes 32-bit offsets.
template <class Rows>
struct Built {
  arrow::RecordBatch batch;
  Rows rows;
  std::vector<char> odd;  // per attribute column, see build()
  GeoTypes geo;           // the types and box of its rows, in order
};

// The WKB of row i when it is a 2D point's (21 bytes, little-endian, type
// 1) read from the columns without a summary made for it; empty otherwise.
template <class Rows>
std::span<const uint8_t> point_wkb(const Rows& fs, size_t i) {
  if constexpr (std::is_same_v<Rows, ColumnRows>) {
    if (fs.summaries.empty() && fs.c->has_geometry[fs.first + i]) {
      const std::span<const uint8_t> w = fs.c->wkb_of(fs.first + i);
      if (w.size() == 21 && w[0] == 1 && kxbase::load_le<uint32_t>(w.data() + 1) == 1) return w;
    }
  }
  return {};
}

// Columns of the slice already built (by position; none to build them here).
using Prebuilt = std::vector<std::optional<arrow::Array>>;

template <class Rows>
Result<std::optional<Built<Rows>>> build_batch(const Rows& fs, const std::vector<Kind>& kinds,
                                               const arrow::TypePtr& box_type, const Prebuilt* prebuilt) {
  using Out = std::optional<Built<Rows>>;
  const size_t len = fs.size();
  Built<Rows> out;
  out.rows = fs;
  out.odd.assign(kinds.size(), 0);
  arrow::RecordBatch& b = out.batch;
  b.length = static_cast<int64_t>(len);
  for (size_t i = 0; i < kinds.size(); ++i) {
    bool odd = false;
    auto col = prebuilt && (*prebuilt)[i] ? Result<arrow::Array>(*(*prebuilt)[i]) : build(kinds[i], fs, i, odd);
    if (!col.ok()) return Out();
    out.odd[i] = odd;
    b.columns.push_back(std::move(col).value());
  }
  // Each row's summary is made once, here, on the pool: its box fills the
  // box columns (each value written once, not cleared first) and it joins
  // the batch's share of the "geo" document. Boxes of points have their max
  // corner at their min one: `same` notes it per axis, bit for bit.
  std::array<Slots<double>, 4> v{Slots<double>(len), Slots<double>(len), Slots<double>(len), Slots<double>(len)};
  bool same_x = true, same_y = true;
  // The batch's GeoTypes gathered in locals (as GeoTypes::add does): kept
  // in its members, every row stored them back.
  bool nan = false, any_box = false;
  kxvector::BBox total;
  // `valid` is the box column's, `present` the geometry column's: an empty
  // geometry has no box but is written as its (empty) WKB, never as null.
  std::vector<bool> valid(len, true), present_rows(len, true);
  bool any_null = false, any_absent = false;
  size_t wkb_bytes = 0;
  for (size_t i = 0; i < len; ++i) {
    // The row's summary in locals: a GeometrySummary put together and
    // copied per row stalled on its own stores.
    bool present = false, boxed = false, z = false;
    uint8_t type = 0;
    kxvector::BBox bx;
    const std::span<const uint8_t> w = point_wkb(fs, i);
    if (!w.empty()) {
      // A 2D point, the commonest row, read directly (as wkb_summary does).
      present = boxed = true;
      bx.expand(kxbase::load_le<double>(w.data() + 5), kxbase::load_le<double>(w.data() + 13));
    } else if (const std::optional<GeometrySummary> s = fs.summary(i)) {
      present = true, type = s->type, z = s->z;
      if (s->box) boxed = true, bx = *s->box;
    }
    if (present && !out.geo.seen[type][z]) out.geo.add_key(type, z);
    if (present) {
      wkb_bytes += fs.wkb_size(i);
    } else {
      present_rows[i] = false;
      any_absent = true;
    }
    // A box that no coordinate widened on both axes (POINT EMPTY is stored
    // as NaN, NaN) is no box: null, as for the other empty geometries.
    boxed = boxed && bx.is_valid();
    if (!boxed) {
      valid[i] = false;
      any_null = true;
      for (auto& a : v) a[i] = 0.0;
      continue;
    }
    nan = nan || std::isnan(bx.min_x) || std::isnan(bx.min_y) || std::isnan(bx.max_x) || std::isnan(bx.max_y);
    if (!any_box) {
      total = bx;
      any_box = true;
    } else {
      if (bx.min_x < total.min_x) total.min_x = bx.min_x;
      if (bx.min_y < total.min_y) total.min_y = bx.min_y;
      if (bx.max_x > total.max_x) total.max_x = bx.max_x;
      if (bx.max_y > total.max_y) total.max_y = bx.max_y;
    }
    v[0][i] = bx.min_x;
    v[1][i] = bx.min_y;
    v[2][i] = bx.max_x;
    v[3][i] = bx.max_y;
    same_x = same_x && std::bit_cast<uint64_t>(bx.min_x) == std::bit_cast<uint64_t>(bx.max_x);
    same_y = same_y && std::bit_cast<uint64_t>(bx.min_y) == std::bit_cast<uint64_t>(bx.max_y);
  }
  out.geo.nan = nan;
  if (any_box) out.geo.total = total;
  const std::array<bool, 2> same{same_x, same_y};
  if (wkb_bytes > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return Out();
  std::optional<arrow::Array> whole;
  if constexpr (std::is_same_v<Rows, ColumnRows>) {
    // Every row with its WKB: the slice's WKB is one run of the buffer.
    if (!any_absent && len > 0) {
      const vector::LayerColumns& c = *fs.c;
      const uint64_t begin = fs.first == 0 ? 0 : c.wkb_ends[fs.first - 1];
      std::vector<int32_t> offs(len + 1, 0);
      for (size_t i = 0; i < len; ++i) offs[i + 1] = static_cast<int32_t>(c.wkb_ends[fs.first + i] - begin);
      whole = arrow::binary_array(
          arrow::binary(), static_cast<int64_t>(len), arrow::Buffer::from_vector(std::move(offs)),
          view_of(fs, c.wkb.data() + begin, static_cast<size_t>(c.wkb_ends[fs.first + len - 1] - begin)), arrow::Buffer(), 0);
    }
  }
  if (whole) {
    b.columns.push_back(std::move(*whole));
  } else {
    auto geom = bytes_column(
        arrow::binary(), len,
        [&](size_t i, std::vector<uint8_t>& out) {
          if (!present_rows[i]) return false;
          fs.append_wkb(i, out);
          return true;
        },
        wkb_bytes);
    if (!geom.ok()) return Out();
    b.columns.push_back(std::move(geom).value());
  }
  // Where every box is a point's, the max children are the min children's
  // buffers, which the Parquet writer encodes once.
  std::array<arrow::Buffer, 4> corner;
  for (int k = 0; k < 2; ++k) {
    corner[k] = std::move(v[k]).buffer();
    corner[k + 2] = len > 0 && same[k] ? corner[k] : std::move(v[k + 2]).buffer();
  }
  std::vector<arrow::Array> kids;
  for (auto& a : corner) kids.push_back(arrow::primitive_array(arrow::float64(), static_cast<int64_t>(len), a));
  int64_t nulls = 0;
  arrow::Buffer vb;
  if (any_null) vb = arrow::validity_buffer(valid, &nulls);
  b.columns.push_back(arrow::struct_array(box_type, static_cast<int64_t>(len), std::move(kids), std::move(vb), nulls));
  return Out(std::move(out));
}

// The batches of a slice: one, or halves of it (recursively) when a column
// passes 32-bit offsets, each its own row group.
// Columns built before are used when the slice is one batch.
template <class Rows>
Result<void> build_batches(const Rows& fs, const std::vector<Kind>& kinds, const arrow::TypePtr& box_type,
                           std::vector<Built<Rows>>& out, const Prebuilt* prebuilt = nullptr) {
  KX_ASSIGN_OR_RETURN(std::optional<Built<Rows>> b, build_batch(fs, kinds, box_type, prebuilt));
  if (b) {
    out.push_back(std::move(*b));
    return {};
  }
  if (fs.size() <= 1) return kxbase::Err(Error::invalid_data("Parquet: a single value passes 2 GiB"));
  const size_t half = (fs.size() + 1) / 2;
  KX_RETURN_IF_ERROR(build_batches(fs.slice(0, half), kinds, box_type, out));
  return build_batches(fs.slice(half, fs.size() - half), kinds, box_type, out);
}

}  // namespace

namespace {

// ESRI's name for a datum known by its figure alone ("D_Unknown_based_on_
// ..."), which readers of PROJJSON hold as the datum's own: the WKT1 the
// document is made from may have dropped it (see kept_esri_datum_name).
void keep_esri_datum_name(drivers::projjson::Json& crs, std::string_view text) {
  const std::optional<std::string> name = crs::esri_unknown_datum_name(text);
  if (!name) return;
  drivers::projjson::Json* geodetic = crs.contains("base_crs") ? &crs["base_crs"] : &crs;
  if (geodetic->contains("datum") && (*geodetic)["datum"].is_object()) (*geodetic)["datum"]["name"] = *name;
}

// The types and box of the rows in order, run by run on the pool. A NaN
// bound makes the union depend on where the runs start (merge leaves a NaN
// bound as is), so such rows are taken in one run.
GeoTypes geo_types(std::span<const std::optional<GeometrySummary>> items) {
  constexpr size_t kRun = 65536;
  std::vector<GeoTypes> runs((items.size() + kRun - 1) / kRun);
  par::chunks_mut(std::span(runs), 1, [&](size_t c, std::span<GeoTypes> one) {
    for (const auto& it : items.subspan(c * kRun, std::min(kRun, items.size() - c * kRun))) one[0].add(it);
  });
  GeoTypes out;
  if (std::any_of(runs.begin(), runs.end(), [](const GeoTypes& g) { return g.nan; })) {
    for (const auto& it : items) out.add(it);
    return out;
  }
  for (const GeoTypes& g : runs) {
    for (const auto& [type, z] : g.keys) out.add_key(type, z);
    if (g.total) merge(out.total, *g.total);
  }
  return out;
}

// Per feature only the type code, the Z flag and the box, made on the pool.
template <class Rows>
std::vector<std::optional<GeometrySummary>> summaries_of(const Rows& rows) {
  std::vector<std::optional<GeometrySummary>> items(rows.size());
  par::chunks_mut(std::span(items), 4096, [&](size_t c, std::span<std::optional<GeometrySummary>> chunk) {
    for (size_t k = 0; k < chunk.size(); ++k) chunk[k] = rows.summary(c * 4096 + k);
  });
  return items;
}

// Column names. Fields keep their names (a repeated one gets the first free
// "{name}_2", "{name}_3", ...: two columns of one name are refused by most
// readers); the geometry column is "geometry" unless a field has that name,
// then "wkb_geometry", "wkb_geometry_2", ..., and its box column is
// "{geometry}_bbox" or the first free "{geometry}_bbox_2", .... The "geo"
// document names both, so readers find them whatever they are called.
struct ColumnNames {
  std::vector<std::string> fields;
  std::string geometry;
  std::string bbox;
};

ColumnNames column_names(const std::vector<kxvector::FieldDef>& fields) {
  ColumnNames out;
  std::set<std::string> used;
  for (const auto& f : fields) used.insert(f.name);
  std::set<std::string> taken;
  for (size_t i = 0; i < fields.size(); ++i) {
    std::string name = fields[i].name;
    if (taken.count(name)) {
      for (int k = 2;; ++k) {
        std::string cand = name + "_" + std::to_string(k);
        if (!taken.count(cand) && !used.count(cand)) {
          name = std::move(cand);
          break;
        }
      }
    }
    taken.insert(name);
    out.fields.push_back(std::move(name));
  }
  const auto first_free = [&](const std::string& base) {
    std::string name = base;
    for (int k = 2; taken.count(name); ++k) name = base + "_" + std::to_string(k);
    taken.insert(name);
    return name;
  };
  out.geometry = taken.count("geometry") ? first_free("wkb_geometry") : first_free("geometry");
  out.bbox = first_free(out.geometry + "_bbox");
  return out;
}

// The "geo" document of a layer's header and the geometry types of its rows.
std::string geo_document(const kxvector::Layer& layer, const ColumnNames& names, const GeoTypes& geo) {
  const std::vector<std::string>& types = geo.types;
  const std::optional<kxvector::BBox>& total = geo.total;
  const std::string geometry = json_string(names.geometry), bbox = json_string(names.bbox);
  std::string out = R"({"version":"1.1.0","primary_column":)" + geometry + R"(,"columns":{)" + geometry +
                    R"(:{"encoding":"WKB","geometry_types":[)";
  for (size_t i = 0; i < types.size(); ++i) out += (i ? "," : "") + json_string(types[i]);
  out += R"(],"covering":{"bbox":{)";
  const char* corners[] = {"xmin", "ymin", "xmax", "ymax"};
  for (int k = 0; k < 4; ++k)
    out += std::string(k ? "," : "") + "\"" + corners[k] + "\":[" + bbox + ",\"" + corners[k] + "\"]";
  out += "}}";
  if (total)
    out += ",\"bbox\":[" + json_number(total->min_x) + "," + json_number(total->min_y) + "," +
           json_number(total->max_x) + "," + json_number(total->max_y) + "]";
  // CRS: null when unknown, else PROJJSON (EPSG:4326 too: an absent key
  // would mean OGC:CRS84, which readers name no EPSG code) or, failing that,
  // the WKT text.
  const bool no_record = !layer.crs || (!layer.crs->wkt && !layer.crs->epsg);
  const auto trusted = no_record ? std::nullopt : drivers::vector::trusted_epsg(layer);
  if (no_record) {
    out += ",\"crs\":null";
  } else {
    const auto wkt = drivers::vector::defining_wkt(layer);
    if (!wkt) {
      out += ",\"crs\":null";
    } else if (auto pj = drivers::projjson::from_wkt1(*wkt, trusted)) {
      if (!trusted && layer.crs->wkt) keep_esri_datum_name(*pj, *layer.crs->wkt);
      out += ",\"crs\":" + compact_json(*pj);
    } else {
      out += ",\"crs\":" + json_string(*wkt);
    }
  }
  out += "}}}";
  return out;
}


template <class Rows>
std::string geo_document(const kxvector::Layer& layer, const ColumnNames& names, const Rows& rows) {
  if constexpr (std::is_same_v<Rows, ColumnRows>) {
    // Summaries made once already are read in place.
    if (!rows.summaries.empty() && rows.first == 0 && rows.n == rows.summaries.size())
      return geo_document(layer, names, geo_types(rows.summaries));
  }
  return geo_document(layer, names, geo_types(summaries_of(rows)));
}

}  // namespace

std::string geo_metadata(const kxvector::Layer& layer) {
  return geo_document(layer, column_names(layer.schema.fields()), FeatureRows{layer.features});
}

namespace {

// Integers are gathered as Int64 and dates as dates; the values seen on the
// way settle the column's kind (Int32 when every value fits, Text when a
// date does not parse), so the features are read once.
std::vector<Kind> first_kinds(const std::vector<kxvector::FieldDef>& fields) {
  std::vector<Kind> kinds;
  for (const auto& f : fields)
    kinds.push_back(f.field_type == FieldType::Integer ? Kind::Int64 : slice_kind(FeatureRows{}, 0, f.field_type));
  return kinds;
}

arrow::TypePtr box_type() {
  return arrow::struct_({arrow::Field("xmin", arrow::float64(), false), arrow::Field("ymin", arrow::float64(), false),
                         arrow::Field("xmax", arrow::float64(), false), arrow::Field("ymax", arrow::float64(), false)});
}

// Column i of each batch, an Int64 column whose values all fit, as Int32.
void narrow_to_int32(std::span<arrow::RecordBatch> batches, size_t i) {
  par::chunks_mut(batches, 1, [&](size_t, std::span<arrow::RecordBatch> one) {
    arrow::Array& col = one[0].columns[i];
    std::vector<int32_t> narrow(static_cast<size_t>(col->length));
    for (int64_t r = 0; r < col->length; ++r) narrow[static_cast<size_t>(r)] = static_cast<int32_t>(col->value<int64_t>(r));
    col = arrow::primitive_array(arrow::int32(), col->length, arrow::Buffer::from_vector(std::move(narrow)),
                                 col->buffers[0], col->null_count);
  });
}

// The file of settled batches.
Result<std::vector<uint8_t>> file_of(const std::vector<kxvector::FieldDef>& fields, const ColumnNames& names,
                                     const std::vector<Kind>& kinds, const arrow::TypePtr& boxes,
                                     std::vector<arrow::RecordBatch>& batches, std::string geo) {
  auto schema = std::make_shared<arrow::Schema>();
  for (size_t i = 0; i < fields.size(); ++i) schema->fields.emplace_back(names.fields[i], kind_type(kinds[i]), true);
  schema->fields.emplace_back(names.geometry, arrow::binary(), true);
  schema->fields.emplace_back(names.bbox, boxes, true);
  KX_ASSIGN_OR_RETURN(parquet::FileWriter writer,
                      parquet::FileWriter::make(schema, {{"geo", std::move(geo)}}, parquet::WriteOptions{}));
  for (arrow::RecordBatch& b : batches) b.schema = schema;
  KX_RETURN_IF_ERROR(writer.write_row_groups(batches));
  return writer.finish();
}

// WKB bytes of the row groups written at once, roughly.
constexpr uint64_t kWaveBytes = uint64_t{48} << 20;

// The WKB bytes of a slice of rows, where they are known at once.
uint64_t wkb_bytes(const FeatureRows&) { return 0; }
uint64_t wkb_bytes(const ColumnRows& rows) {
  if (rows.n == 0) return 0;
  const auto& ends = rows.c->wkb_ends;
  return ends[rows.first + rows.n - 1] - (rows.first == 0 ? 0 : ends[rows.first - 1]);
}

// Whether an Integer column of the rows holds a value that takes 64 bits
// (or one that is no number, which the Int64 kind keeps as it is).
template <class Rows>
bool needs_int64(const Rows& rows, size_t pos) {
  if constexpr (std::is_same_v<Rows, ColumnRows>) {
    // Integers alone: their slots are read straight.
    if (pos < rows.c->values.size() && rows.n > 0) {
      const vector::ValueColumn& v = rows.c->values[pos];
      const uint8_t* kinds = v.kinds.data() + rows.first;
      if (!v.numbers.empty() && std::all_of(kinds, kinds + rows.n, [](uint8_t k) {
            return k == static_cast<uint8_t>(FieldValueKind::Integer);
          })) {
        const int64_t* numbers = v.numbers.data() + rows.first;
        bool wide = false;
        for (size_t r = 0; r < rows.n; ++r) wide |= !fits32(numbers[r]);
        return wide;
      }
    }
  }
  for (size_t r = 0; r < rows.size(); ++r) {
    const Cell v = rows.cell(r, pos);
    const auto c = int64_cell(v);
    if (c ? !fits32(*c) : !v.is_null()) return true;
  }
  return false;
}

// The whole file of a layer's header and rows.
template <class Rows>
Result<std::vector<uint8_t>> file_bytes(const kxvector::Layer& layer, const Rows& all,
                                        parquet::WriteOptions options = {}) {
  const auto& fields = layer.schema.fields();
  const ColumnNames names = column_names(fields);
  std::vector<Kind> kinds = first_kinds(fields);
  const arrow::TypePtr boxes = box_type();
  const size_t groups = (all.size() + kRowGroupRows - 1) / kRowGroupRows;
  const auto group = [&](size_t k) {
    const size_t start = k * kRowGroupRows;
    return all.slice(start, std::min(kRowGroupRows, all.size() - start));
  };
  // The kinds the values settle, first: one pass over the integer and date
  // columns (an integer past 32 bits, a date that does not parse), so that
  // row groups can then be built, encoded and let go a few at a time. Date
  // columns are built on the way (parsing is their cost) and kept unless a
  // value turns the column to text.
  std::vector<size_t> unsettled;
  for (size_t i = 0; i < kinds.size(); ++i)
    if (kinds[i] == Kind::Int64 || kinds[i] == Kind::Date || kinds[i] == Kind::TimestampMs) unsettled.push_back(i);
  std::vector<Prebuilt> prebuilt(groups, Prebuilt(kinds.size()));
  if (!unsettled.empty()) {
    std::vector<std::vector<char>> odd(groups, std::vector<char>(unsettled.size(), 0));
    par::chunks_mut(std::span(odd), 1, [&](size_t k, std::span<std::vector<char>> one) {
      const Rows rows = group(k);
      for (size_t u = 0; u < unsettled.size(); ++u) {
        const size_t pos = unsettled[u];
        const Kind kind = kinds[pos];
        if (kind != Kind::Int64) {
          bool odd_dates = false;
          auto col = build(kind, rows, pos, odd_dates);
          one[0][u] = odd_dates;
          if (col.ok() && !odd_dates) prebuilt[k][pos] = std::move(col).value();
          continue;
        }
        one[0][u] = needs_int64(rows, pos);
      }
    });
    for (size_t u = 0; u < unsettled.size(); ++u) {
      bool any = false;
      for (const auto& g : odd) any = any || g[u];
      Kind& kind = kinds[unsettled[u]];
      if (kind == Kind::Int64 && !any) kind = Kind::Int32;
      else if (kind != Kind::Int64 && any) {
        kind = Kind::Text;
        for (Prebuilt& g : prebuilt) g[unsettled[u]].reset();
      }
    }
  }
  for (size_t i = 0; i < kinds.size(); ++i) {
    if (kinds[i] != Kind::TimestampMs) continue;
    kinds[i] = zoned_kind(all, i);
    if (kinds[i] != Kind::TimestampMs)
      for (Prebuilt& g : prebuilt) g[i].reset();
  }
  auto schema = std::make_shared<arrow::Schema>();
  for (size_t i = 0; i < fields.size(); ++i) schema->fields.emplace_back(names.fields[i], kind_type(kinds[i]), true);
  schema->fields.emplace_back(names.geometry, arrow::binary(), true);
  schema->fields.emplace_back(names.bbox, boxes, true);
  // The "geo" document goes in the footer: its types and box are gathered
  // from the row groups' summaries as they are built.
  KX_ASSIGN_OR_RETURN(parquet::FileWriter writer, parquet::FileWriter::make(schema, {}, std::move(options)));
  GeoTypes geo;
  // Row groups are built and encoded a wave at a time: as many as the pool
  // has threads, fewer where their WKB comes to kWaveBytes (the encoded wave
  // is held until written, and a column chunk of many pages is encoded on
  // the pool by itself).
  const size_t most = std::max<size_t>(8, kxbase::global_pool().size());
  for (size_t first = 0, wave = 0; first < groups; first += wave) {
    uint64_t bytes = 0;
    for (wave = 0; first + wave < groups && wave < most && (wave == 0 || bytes < kWaveBytes); ++wave)
      bytes += wkb_bytes(group(first + wave));
    auto built = par::try_map(wave, [&](size_t k) -> Result<std::vector<Built<Rows>>> {
      std::vector<Built<Rows>> out;
      KX_RETURN_IF_ERROR(build_batches(group(first + k), kinds, boxes, out, &prebuilt[first + k]));
      prebuilt[first + k].clear();
      return out;
    });
    if (!built.ok()) return kxbase::Err(std::move(built).error());
    std::vector<arrow::RecordBatch> batches;
    for (auto& v : built.value())
      for (auto& b : v) {
        b.batch.schema = schema;
        batches.push_back(std::move(b.batch));
        geo.nan = geo.nan || b.geo.nan;
        for (const auto& [type, z] : b.geo.keys) geo.add_key(type, z);
        if (b.geo.total) merge(geo.total, *b.geo.total);
      }
    built.value().clear();
    KX_RETURN_IF_ERROR(writer.write_row_groups(batches));
  }
  if (geo.nan) {
    // A NaN bound makes the union depend on how the rows are split (merge
    // leaves a NaN bound as is): such rows are taken again in one run.
    geo = GeoTypes();
    for (size_t i = 0; i < all.size(); ++i) geo.add(all.summary(i));
  }
  KX_RETURN_IF_ERROR(writer.set_key_value({{"geo", geo_document(layer, names, geo)}}));
  return writer.finish();
}

Result<void> store(const std::vector<uint8_t>& bytes, const std::string& path) {
  KX_RETURN_IF_ERROR(
      kxbase::write_file_atomic(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  return {};
}

// The file of a layer written out as its row groups are encoded, into a
// temporary sibling renamed over `path` once complete (a failed write
// leaves nothing). The temporary is made at the first bytes, so a layer
// refused before any leaves the folder untouched.
template <class Rows>
Result<void> stream_file(const kxvector::Layer& layer, const Rows& all, const std::string& path) {
  std::optional<kxbase::AtomicFileWriter> out;
  parquet::WriteOptions options;
  options.sink = [&](std::span<const uint8_t> bytes) -> Result<void> {
    if (!out) {
      auto made = kxbase::AtomicFileWriter::create(path);
      if (!made.ok()) return kxbase::Err(Error(std::move(made).error()));
      out.emplace(std::move(made).value());
    }
    // In slices of 1 MiB: one write of a whole column chunk (tens of MB)
    // was seen to stall in the kernel's page cache several times as long as
    // the same bytes written a slice at a time.
    constexpr size_t kSlice = size_t{1} << 20;
    for (size_t at = 0; at < bytes.size(); at += kSlice) {
      const size_t n = std::min(kSlice, bytes.size() - at);
      KX_RETURN_IF_ERROR(out->append(std::string_view(reinterpret_cast<const char*>(bytes.data()) + at, n)));
    }
    return {};
  };
  KX_RETURN_IF_ERROR(file_bytes(layer, all, std::move(options)));
  if (!out) return kxbase::Err(Error::invalid_data("Parquet: no bytes were written"));
  KX_RETURN_IF_ERROR(out->commit());
  return {};
}

}  // namespace

// --- streaming ---------------------------------------------------------------

namespace {

// The cells of a text column: a date column is gathered as text while rows
// stream in, and turned into dates once every value has parsed.
struct TextRows {
  const arrow::ArrayData* a;
  size_t size() const { return static_cast<size_t>(a->length); }
  Cell cell(size_t i, size_t) const {
    Cell c;
    if (a->is_null(static_cast<int64_t>(i))) return c;
    c.kind = FieldValueKind::Text;
    c.bytes = a->bytes(static_cast<int64_t>(i));
    return c;
  }
};

// Row groups built on the pool at a time.
constexpr size_t kGroupsAtOnce = 4;
// Rows turned into columns by one task.
constexpr size_t kChunkRows = 8192;

// The rows of one row group, as columns: the Features of a batch are read
// once, row by row, and let go; the row group is then built from columns,
// as a layer read as columns is, with each geometry's summary made from the
// geometry itself.
struct GroupRows {
  vector::LayerColumns columns;
  std::vector<std::optional<GeometrySummary>> summaries;

  size_t size() const { return summaries.size(); }
  ColumnRows rows() const { return ColumnRows{&columns, 0, size(), summaries}; }
};

}  // namespace

struct StreamWriter::State {
  kxvector::Layer header;
  ColumnNames names;
  std::vector<Kind> kinds;        // as the whole-layer write starts them
  std::vector<Kind> built_kinds;  // dates as Text
  arrow::TypePtr boxes = box_type();
  std::vector<GroupRows> open;    // row groups not built yet, all full but the last
  std::vector<arrow::RecordBatch> batches;
  std::vector<char> odd;          // per column: some batch made it odd (dates: a value did not parse)
  GeoTypes geo;

  explicit State(const kxvector::Layer& h) : header(h) {
    const auto& fields = header.schema.fields();
    names = column_names(fields);
    kinds = first_kinds(fields);
    built_kinds = kinds;
    for (Kind& k : built_kinds)
      if (k == Kind::Date || k == Kind::TimestampMs) k = Kind::Text;
    odd.assign(kinds.size(), 0);
  }

  // The rows appended to the open row groups, filling the last one first,
  // turned into columns on the pool in chunks that stay within one group.
  void add(const std::vector<Feature>& rows) {
    struct Chunk {
      size_t group, first, end;
      GroupRows part;
    };
    std::vector<Chunk> chunks;
    size_t filled = open.empty() ? kRowGroupRows : open.back().size();
    for (size_t i = 0; i < rows.size();) {
      if (filled == kRowGroupRows) {
        open.emplace_back();
        filled = 0;
      }
      const size_t take = std::min({kRowGroupRows - filled, rows.size() - i, kChunkRows});
      chunks.push_back({open.size() - 1, i, i + take, {}});
      filled += take;
      i += take;
    }
    const size_t width = kinds.size();
    par::chunks_mut(std::span(chunks), 1, [&](size_t, std::span<Chunk> one) {
      Chunk& c = one[0];
      c.part.columns.values.resize(width);
      std::vector<uint8_t> wkb;
      std::vector<FieldValue> padded;
      for (size_t r = c.first; r < c.end; ++r) {
        const Feature& f = rows[r];
        // Missing values are nulls, extra ones are not written: so the
        // Feature write reads them.
        const std::vector<FieldValue>* values = &f.attributes;
        if (f.attributes.size() != width) {
          padded.assign(width, FieldValue());
          for (size_t k = 0; k < std::min(width, f.attributes.size()); ++k) padded[k] = f.attributes[k];
          values = &padded;
        }
        wkb.clear();
        if (f.geometry) kxvector::geometry::wkb_write(wkb, *f.geometry, kxvector::geometry::WkbMeasures::Write);
        c.part.columns.append_row(f.fid, *values, f.geometry ? &wkb : nullptr);
        c.part.summaries.push_back(f.geometry ? std::optional(summary_of(*f.geometry)) : std::nullopt);
      }
    });
    for (size_t k = 0; k < chunks.size();) {
      GroupRows& g = open[chunks[k].group];
      std::vector<vector::LayerColumns> parts;
      for (; k < chunks.size() && &open[chunks[k].group] == &g; ++k) {
        auto& sums = chunks[k].part.summaries;
        g.summaries.insert(g.summaries.end(), sums.begin(), sums.end());
        parts.push_back(std::move(chunks[k].part.columns));
      }
      if (g.columns.values.size() < width) g.columns.values.resize(width);
      g.columns.append_parts(parts);
    }
  }

  // Builds the first `groups` open row groups (all of them when 0).
  Result<void> build_open(size_t groups) {
    const size_t count = groups ? std::min(groups, open.size()) : open.size();
    struct Group {
      std::vector<Built<ColumnRows>> parts;
      std::vector<char> dates_odd;
    };
    auto built = par::try_map(count, [&](size_t k) -> Result<Group> {
      const ColumnRows slice = open[k].rows();
      Group g;
      KX_RETURN_IF_ERROR(build_batches(slice, built_kinds, boxes, g.parts));
      g.dates_odd.assign(kinds.size(), 0);
      for (size_t i = 0; i < kinds.size(); ++i) {
        if (kinds[i] != Kind::Date && kinds[i] != Kind::TimestampMs) continue;
        for (size_t r = 0; r < slice.size() && !g.dates_odd[i]; ++r) {
          const Cell v = slice.cell(r, i);
          const bool parsed = kinds[i] == Kind::Date ? date_cell(v).has_value() : ms_cell(v).has_value();
          g.dates_odd[i] = !parsed && !v.is_null();
        }
      }
      return g;
    });
    if (!built.ok()) return kxbase::Err(std::move(built).error());
    for (size_t k = 0; k < count; ++k) {
      Group& g = built.value()[k];
      for (auto& p : g.parts) {
        for (size_t i = 0; i < kinds.size(); ++i) odd[i] |= p.odd[i];
        batches.push_back(std::move(p.batch));
      }
      for (size_t i = 0; i < kinds.size(); ++i) odd[i] |= g.dates_odd[i];
      for (const auto& it : open[k].summaries) geo.add(it);
    }
    open.erase(open.begin(), open.begin() + static_cast<ptrdiff_t>(count));
    return {};
  }
};

StreamWriter::StreamWriter(std::unique_ptr<State> s) : s_(std::move(s)) {}
StreamWriter::StreamWriter(StreamWriter&&) noexcept = default;
StreamWriter& StreamWriter::operator=(StreamWriter&&) noexcept = default;
StreamWriter::~StreamWriter() = default;

Result<StreamWriter> StreamWriter::begin(const kxvector::Layer& header) {
  kxvector::Layer h(header.name);
  h.schema = header.schema;
  h.geometry_type = header.geometry_type;
  h.crs = header.crs;
  return StreamWriter(std::make_unique<State>(h));
}

Result<void> StreamWriter::append(std::vector<Feature>&& rows) {
  State& s = *s_;
  s.add(rows);
  std::vector<Feature>().swap(rows);
  if (s.open.size() > kGroupsAtOnce) KX_RETURN_IF_ERROR(s.build_open(kGroupsAtOnce));
  return {};
}

Result<void> StreamWriter::finish(const std::string& path) && {
  State& s = *s_;
  KX_RETURN_IF_ERROR(s.build_open(0));
  std::vector<Kind> kinds = s.kinds;
  for (size_t i = 0; i < kinds.size(); ++i) {
    if (kinds[i] == Kind::Int64 && !s.odd[i]) {
      kinds[i] = Kind::Int32;
      narrow_to_int32(s.batches, i);
    } else if (kinds[i] == Kind::Date || kinds[i] == Kind::TimestampMs) {
      if (s.odd[i]) {
        kinds[i] = Kind::Text;
        continue;
      }
      if (kinds[i] == Kind::TimestampMs) {
        bool zoned = false, plain = false;
        for (const auto& b : s.batches) {
          const Kind k = zoned_kind(TextRows{b.columns[i].get()}, 0);
          if (k == Kind::Text) zoned = plain = true;
          else (k == Kind::TimestampUtc ? zoned : plain) = true;
        }
        if (zoned && plain) {
          kinds[i] = Kind::Text;
          continue;
        }
        if (zoned) kinds[i] = Kind::TimestampUtc;
      }
      auto dates = par::try_map(s.batches.size(), [&](size_t k) {
        bool unused = false;
        return build(kinds[i], TextRows{s.batches[k].columns[i].get()}, 0, unused);
      });
      if (!dates.ok()) return kxbase::Err(std::move(dates).error());
      for (size_t k = 0; k < s.batches.size(); ++k) s.batches[k].columns[i] = std::move(dates.value()[k]);
    }
  }
  const std::string geo = geo_document(s.header, s.names, s.geo);
  KX_ASSIGN_OR_RETURN(std::vector<uint8_t> bytes,
                      file_of(s.header.schema.fields(), s.names, kinds, s.boxes, s.batches, geo));
  s_.reset();
  return store(bytes, path);
}

Result<std::vector<uint8_t>> to_bytes(const kxvector::Layer& layer) {
  return file_bytes(layer, FeatureRows{layer.features});
}

Result<std::vector<uint8_t>> to_bytes(const kxvector::Layer& header, const vector::LayerColumns& columns) {
  return file_bytes(header, ColumnRows{&columns, 0, columns.size(), {}, true});
}

Result<void> write(const kxvector::Layer& layer, const std::string& path) {
  return stream_file(layer, FeatureRows{layer.features}, path);
}

Result<void> write(const kxvector::Layer& header, const vector::LayerColumns& columns, const std::string& path) {
  return stream_file(header, ColumnRows{&columns, 0, columns.size(), {}, true}, path);
}

}  // namespace gorvex::geoparquet
