#include "core/pointcloud/record_codec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/huge_pages.h"
#include "base/number_format.h"

namespace gorvex::pointcloud {

namespace {

using K = Field::Kind;

// Records per block of the field-by-field loops.
constexpr size_t kBlock = 2048;
// Column stretches from this size on are mapped in before they are written.
constexpr size_t kPrefaultBytes = size_t{16} << 10;
// Columns reserved together from this size on are advised onto huge pages.
constexpr size_t kHugeRoomBytes = size_t{16} << 20;

// The field is read into a local: a store into a byte column may alias
// anything, and would otherwise reload it at every record.
template <class F>
void decode_field(const FieldSpec& spec, Values& column, size_t row0, size_t count, F&& record,
                  const std::array<double, 3>& scale, const std::array<double, 3>& offset) {
  const Field f = spec.field;
  std::visit(
      [&](auto& dst) {
        using T = typename std::decay_t<decltype(dst)>::value_type;
        T* out = dst.data() + row0;
        switch (f.kind) {
          case K::X:
          case K::Y:
          case K::Z:
            if constexpr (std::is_same_v<T, double>) {
              const size_t a = f.kind == K::X ? 0 : f.kind == K::Y ? 1 : 2;
              const double s = scale[a], o = offset[a];
              for (size_t j = 0; j < count; ++j) {
                int32_t q;
                std::memcpy(&q, record(j) + 4 * a, 4);
                out[j] = static_cast<double>(q) * s + o;
              }
            }
            break;
          case K::Bits:
            if constexpr (std::is_same_v<T, uint8_t>) {
              const uint8_t mask = static_cast<uint8_t>((1u << f.width) - 1);
              const size_t at = f.offset;
              const unsigned shift = f.shift;
              for (size_t j = 0; j < count; ++j) out[j] = static_cast<uint8_t>((record(j)[at] >> shift) & mask);
            }
            break;
          case K::Standard:
          case K::Extra: {
            const size_t at = f.offset;
            for (size_t j = 0; j < count; ++j) std::memcpy(&out[j], record(j) + at, sizeof(T));
            break;
          }
        }
      },
      column.storage());
}

// Calls f with a value of the C++ type of t.
template <class F>
decltype(auto) with_type(ValueType t, F&& f) {
  switch (t) {
    case ValueType::U8: return f(uint8_t{});
    case ValueType::I8: return f(int8_t{});
    case ValueType::U16: return f(uint16_t{});
    case ValueType::I16: return f(int16_t{});
    case ValueType::U32: return f(uint32_t{});
    case ValueType::I32: return f(int32_t{});
    case ValueType::U64: return f(uint64_t{});
    case ValueType::I64: return f(int64_t{});
    case ValueType::F32: return f(float{});
    case ValueType::F64: break;
  }
  return f(double{});
}

// round(v) with halves away from zero, for |v| below 2^63 (the caller's
// range checks see to it). The truncation and the fraction are exact, so
// this equals std::round without its library call per point; and it has no
// branch: on scattered values the fraction's side is a coin toss, and a
// mispredicted branch per coordinate cost more than the division before it.
inline int64_t round_half_away(double v) {
  const int64_t t = static_cast<int64_t>(v);
  const double frac = v - static_cast<double>(t);
  return t + static_cast<int64_t>(frac >= 0.5) - static_cast<int64_t>(frac <= -0.5);
}

// round(v) into an int32; false when NaN or out of range.
inline bool quantise(double v, int32_t& out) {
  if (!(v > -2147483648.5 && v < 2147483647.5)) return false;
  out = static_cast<int32_t>(round_half_away(v));
  return true;
}

// Rounds and clamps a scan angle into T; NaN gives 0. Inside T's range
// bounds the rounded value stays in it.
template <class T>
T clamp_round(double v) {
  if (std::isnan(v)) return 0;
  if (v <= std::numeric_limits<T>::min()) return std::numeric_limits<T>::min();
  if (v >= std::numeric_limits<T>::max()) return std::numeric_limits<T>::max();
  return static_cast<T>(round_half_away(v));
}

}  // namespace

Columns::Columns(std::vector<FieldSpec> fields, size_t capacity) : fields_(std::move(fields)) {
  columns_.reserve(fields_.size());
  std::vector<std::pair<uint8_t*, size_t>> room;
  size_t total = 0;
  for (const FieldSpec& f : fields_) {
    columns_.push_back(Values::with_capacity(f.value_type, capacity));
    const size_t bytes = capacity * value_width(f.value_type);
    room.push_back({static_cast<uint8_t*>(columns_.back().data()), bytes});
    total += bytes;
  }
  // Room for a whole file's points goes on huge pages where the kernel has
  // them free: mapping it 4 KiB at a time cost about as much as decoding.
  if (total >= kHugeRoomBytes) kxbase::advise_huge_pages_if_free(room);
}

void Columns::resize(size_t n) {
  for (Values& c : columns_) c.resize(n);
}

void Columns::decode_at(size_t first_row, const uint8_t* records, size_t stride, size_t count,
                        std::span<const uint32_t> indices, const std::array<double, 3>& scale,
                        const std::array<double, 3>& offset) {
  // Blocks of records small enough to stay in the fastest caches while
  // every field takes its pass over them.
  const size_t total = indices.empty() ? count : indices.size();
  // The rows' pages of every column are mapped in one call per column: a
  // read of millions of points otherwise takes one page fault per 4 KiB of
  // each column, which cost more than decoding them.
  for (Values& c : columns_) {
    const size_t width = value_width(c.type());
    if (first_row + total <= c.size() && total * width >= kPrefaultBytes)
      kxbase::prefault_for_write(static_cast<uint8_t*>(c.data()) + first_row * width, total * width);
  }
  for (size_t b = 0; b < total; b += kBlock) {
    const size_t n = std::min(kBlock, total - b);
    for (size_t k = 0; k < fields_.size(); ++k) {
      if (indices.empty()) {
        const uint8_t* base = records + b * stride;
        decode_field(fields_[k], columns_[k], first_row + b, n, [base, stride](size_t j) { return base + j * stride; },
                     scale, offset);
      } else {
        const uint32_t* idx = indices.data() + b;
        decode_field(fields_[k], columns_[k], first_row + b, n,
                     [records, idx, stride](size_t j) { return records + static_cast<size_t>(idx[j]) * stride; }, scale,
                     offset);
      }
    }
  }
}

void Columns::push(const uint8_t* record, const std::array<double, 3>& scale, const std::array<double, 3>& offset) {
  const uint32_t only = 0;
  append(record, 0, std::span<const uint32_t>(&only, 1), scale, offset);
}

void Columns::append(const uint8_t* records, size_t stride, std::span<const uint32_t> indices,
                     const std::array<double, 3>& scale, const std::array<double, 3>& offset) {
  if (indices.empty()) return;
  const size_t old = size();
  resize(old + indices.size());
  decode_at(old, records, stride, indices.size(), indices, scale, offset);
}

void Columns::append_columns(Columns&& other) {
  for (size_t k = 0; k < columns_.size() && k < other.columns_.size(); ++k) {
    if (columns_[k].empty()) {
      columns_[k] = std::move(other.columns_[k]);
    } else {
      columns_[k].append(other.columns_[k]);
    }
  }
}

std::vector<Dimension> Columns::into_dimensions() && {
  std::vector<Dimension> out;
  out.reserve(fields_.size());
  for (size_t k = 0; k < fields_.size(); ++k) {
    Dimension d = Dimension::make(std::move(fields_[k].name), std::move(columns_[k]));
    d.description = std::move(fields_[k].description);
    d.scale = fields_[k].scale;
    d.offset = fields_[k].offset;
    d.nodata = fields_[k].nodata;
    out.push_back(std::move(d));
  }
  return out;
}

Encoder::Encoder(const Layout& layout, std::span<const Dimension> dimensions, const std::array<double, 3>& scale,
                 const std::array<double, 3>& offset)
    : layout_(&layout), scale_(scale), offset_(offset) {
  const auto find = [&](std::string_view name) -> const Dimension* {
    for (const Dimension& d : dimensions) {
      if (d.name == name) return &d;
    }
    return nullptr;
  };
  for (const FieldSpec& f : layout.fields) {
    Slot s{&f, FieldSource::Missing, nullptr};
    if (const Dimension* d = find(f.name)) {
      s.source = FieldSource::Direct;
      s.dim = d;
    } else if (f.name == "scan_angle") {
      if (const Dimension* r = find("scan_angle_rank")) s = {&f, FieldSource::AngleFromRank, r};
    } else if (f.name == "scan_angle_rank") {
      if (const Dimension* a = find("scan_angle")) s = {&f, FieldSource::RankFromAngle, a};
    }
    slots_.push_back(s);
  }
}

Error Encoder::does_not_fit(const Slot& s, double v) const {
  const size_t a = s.spec->field.kind == K::X ? 0 : s.spec->field.kind == K::Y ? 1 : 2;
  const auto num = [](double x) {
    if (std::isnan(x)) return std::string("NaN");
    return kxbase::format_shortest(x);
  };
  return Error::invalid_argument(s.spec->name + " = " + num(v) + " does not fit in a LAS record with scale " +
                                 num(scale_[a]) + " and offset " + num(offset_[a]));
}

Result<void> Encoder::encode(size_t i, uint8_t* record) const { return encode_run(i, 1, record); }

Result<void> Encoder::encode_run(size_t first, size_t count, uint8_t* out) const {
  for (size_t b = 0; b < count; b += kBlock) {
    KX_RETURN_IF_ERROR(encode_block(first + b, std::min(kBlock, count - b), out + b * layout_->record_length));
  }
  return {};
}

Result<void> Encoder::encode_block(size_t first, size_t count, uint8_t* out) const {
  // The field and the columns' data are read into locals first: a store
  // through the record bytes may alias anything, and would otherwise reload
  // them at every record.
  const size_t stride = layout_->record_length;
  size_t bad_point = SIZE_MAX;
  const Slot* bad_slot = nullptr;
  double bad_value = 0;
  for (const Slot& s : slots_) {
    if (s.source == FieldSource::Missing) continue;
    const Field f = s.spec->field;
    const size_t at = f.offset;
    const Values& v = s.dim->values;
    switch (s.source) {
      case FieldSource::Missing: break;
      case FieldSource::RankFromAngle:
        for (size_t j = 0; j < count; ++j) {
          out[j * stride + at] = static_cast<uint8_t>(clamp_round<int8_t>(v.get_f64(first + j) * 0.006));
        }
        break;
      case FieldSource::AngleFromRank:
        for (size_t j = 0; j < count; ++j) {
          const int16_t a = clamp_round<int16_t>(v.get_f64(first + j) / 0.006);
          std::memcpy(out + j * stride + at, &a, 2);
        }
        break;
      case FieldSource::Direct:
        switch (f.kind) {
          case K::X:
          case K::Y:
          case K::Z: {
            const size_t a = f.kind == K::X ? 0 : f.kind == K::Y ? 1 : 2;
            const double sc = scale_[a], of = offset_[a];
            const auto* f64 = std::get_if<Column<double>>(&v.storage());
            const double* src = f64 ? f64->data() + first : nullptr;
            for (size_t j = 0; j < count && j < bad_point; ++j) {
              const double x = src ? src[j] : v.get_f64(first + j);
              int32_t qi;
              if (!quantise((x - of) / sc, qi)) {
                bad_point = j;
                bad_slot = &s;
                bad_value = x;
                break;
              }
              std::memcpy(out + j * stride + 4 * a, &qi, 4);
            }
            break;
          }
          case K::Bits: {
            const unsigned mask = (1u << f.width) - 1, shift = f.shift;
            const auto* u8 = std::get_if<Column<uint8_t>>(&v.storage());
            if (u8) {
              const uint8_t* src = u8->data() + first;
              for (size_t j = 0; j < count; ++j) {
                const unsigned b = std::min<unsigned>(src[j], mask);
                out[j * stride + at] |= static_cast<uint8_t>(b << shift);
              }
              break;
            }
            for (size_t j = 0; j < count; ++j) {
              const unsigned b = std::min<unsigned>(convert_f64<uint16_t>(v.get_f64(first + j)), mask);
              out[j * stride + at] |= static_cast<uint8_t>(b << shift);
            }
            break;
          }
          case K::Standard:
          case K::Extra:
            with_type(s.spec->value_type, [&](auto tag) {
              using T = decltype(tag);
              if (const auto* same = std::get_if<Column<T>>(&v.storage())) {
                const T* src = same->data() + first;
                for (size_t j = 0; j < count; ++j) std::memcpy(out + j * stride + at, &src[j], sizeof(T));
              } else {
                for (size_t j = 0; j < count; ++j) {
                  const T x = convert_f64<T>(v.get_f64(first + j));
                  std::memcpy(out + j * stride + at, &x, sizeof(T));
                }
              }
            });
            break;
        }
        break;
    }
  }
  if (bad_slot) return kxbase::Err(does_not_fit(*bad_slot, bad_value));
  return {};
}

}  // namespace gorvex::pointcloud
