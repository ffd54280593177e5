#include "core/pointcloud/record_layout.h"

#include <cstring>

#include "core/pointcloud/values.h"

namespace gorvex::pointcloud {

namespace {

using K = Field::Kind;

FieldSpec spec(std::string name, Field field, ValueType t) {
  FieldSpec f;
  f.name = std::move(name);
  f.field = field;
  f.value_type = t;
  return f;
}
FieldSpec standard(std::string name, uint16_t offset, ValueType t) {
  return spec(std::move(name), Field{K::Standard, offset, 0, 0}, t);
}
FieldSpec bits(std::string name, uint16_t offset, uint8_t shift, uint8_t width) {
  return spec(std::move(name), Field{K::Bits, offset, shift, width}, ValueType::U8);
}

struct Extras {
  int gps = -1, colour = -1, nir = -1, wave = -1;
};
Extras extras_of(uint8_t f) {
  switch (f) {
    case 0: return {};
    case 1: return {20, -1, -1, -1};
    case 2: return {-1, 20, -1, -1};
    case 3: return {20, 28, -1, -1};
    case 4: return {20, -1, -1, 28};
    case 5: return {20, 28, -1, 34};
    case 6: return {22, -1, -1, -1};
    case 7: return {22, 30, -1, -1};
    case 8: return {22, 30, 36, -1};
    case 9: return {22, -1, -1, 30};
    default: return {22, 30, 36, 38};
  }
}

template <class T>
T get(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Element type of a typed data type code, and the element count.
std::optional<std::pair<ValueType, int>> typed(uint8_t code) {
  if (code >= 1 && code <= 30) return std::pair{static_cast<ValueType>((code - 1) % 10), (code - 1) / 10 + 1};
  return std::nullopt;
}

// No-data slots: unsigned 64-bit for unsigned types and undocumented bytes,
// signed 64-bit for signed types, a float for the float types.
enum class SlotKind { Unsigned, Signed, Float };
SlotKind slot_kind(uint8_t code) {
  const auto t = typed(code);
  if (!t) return SlotKind::Unsigned;
  switch (t->first) {
    case ValueType::I8:
    case ValueType::I16:
    case ValueType::I32:
    case ValueType::I64: return SlotKind::Signed;
    case ValueType::F32:
    case ValueType::F64: return SlotKind::Float;
    default: return SlotKind::Unsigned;
  }
}

}  // namespace

namespace las {

std::vector<FieldSpec> standard_fields(uint8_t format) {
  if (format > 10) format = 10;
  std::vector<FieldSpec> f;
  f.push_back(spec("x", Field{K::X, 0, 0, 0}, ValueType::F64));
  f.push_back(spec("y", Field{K::Y, 4, 0, 0}, ValueType::F64));
  f.push_back(spec("z", Field{K::Z, 8, 0, 0}, ValueType::F64));
  f.push_back(standard("intensity", 12, ValueType::U16));
  if (format <= 5) {
    f.push_back(bits("return_number", 14, 0, 3));
    f.push_back(bits("number_of_returns", 14, 3, 3));
    f.push_back(bits("scan_direction_flag", 14, 6, 1));
    f.push_back(bits("edge_of_flight_line", 14, 7, 1));
    f.push_back(bits("classification", 15, 0, 5));
    f.push_back(bits("synthetic", 15, 5, 1));
    f.push_back(bits("key_point", 15, 6, 1));
    f.push_back(bits("withheld", 15, 7, 1));
    f.push_back(standard("scan_angle_rank", 16, ValueType::I8));
    f.push_back(standard("user_data", 17, ValueType::U8));
    f.push_back(standard("point_source_id", 18, ValueType::U16));
  } else {
    f.push_back(bits("return_number", 14, 0, 4));
    f.push_back(bits("number_of_returns", 14, 4, 4));
    f.push_back(bits("synthetic", 15, 0, 1));
    f.push_back(bits("key_point", 15, 1, 1));
    f.push_back(bits("withheld", 15, 2, 1));
    f.push_back(bits("overlap", 15, 3, 1));
    f.push_back(bits("scanner_channel", 15, 4, 2));
    f.push_back(bits("scan_direction_flag", 15, 6, 1));
    f.push_back(bits("edge_of_flight_line", 15, 7, 1));
    f.push_back(standard("classification", 16, ValueType::U8));
    f.push_back(standard("user_data", 17, ValueType::U8));
    f.push_back(standard("scan_angle", 18, ValueType::I16));
    f.push_back(standard("point_source_id", 20, ValueType::U16));
  }
  const Extras e = extras_of(format);
  if (e.gps >= 0) f.push_back(standard("gps_time", static_cast<uint16_t>(e.gps), ValueType::F64));
  if (e.colour >= 0) {
    const auto c = static_cast<uint16_t>(e.colour);
    f.push_back(standard("red", c, ValueType::U16));
    f.push_back(standard("green", c + 2, ValueType::U16));
    f.push_back(standard("blue", c + 4, ValueType::U16));
  }
  if (e.nir >= 0) f.push_back(standard("nir", static_cast<uint16_t>(e.nir), ValueType::U16));
  if (e.wave >= 0) {
    const auto w = static_cast<uint16_t>(e.wave);
    f.push_back(standard("wavepacket_index", w, ValueType::U8));
    f.push_back(standard("wavepacket_offset", w + 1, ValueType::U64));
    f.push_back(standard("wavepacket_size", w + 9, ValueType::U32));
    f.push_back(standard("return_point_wave_location", w + 13, ValueType::F32));
    f.push_back(standard("x_t", w + 17, ValueType::F32));
    f.push_back(standard("y_t", w + 21, ValueType::F32));
    f.push_back(standard("z_t", w + 25, ValueType::F32));
  }
  return f;
}

std::optional<ValueType> standard_value_type(std::string_view name) {
  if (name == "scan_angle_rank") return ValueType::I8;
  static const std::vector<FieldSpec> all = standard_fields(10);
  for (const FieldSpec& f : all) {
    if (f.name == name) return f.value_type;
  }
  return std::nullopt;
}

bool is_standard_name(std::string_view name) { return standard_value_type(name).has_value(); }

std::vector<ExtraBytes> extra_bytes(const LasHeader& header) {
  std::vector<ExtraBytes> out;
  const auto take = [&](const std::vector<Vlr>& list) {
    for (const Vlr& v : list) {
      if (v.user_id != "LASF_Spec" || v.record_id != 4) continue;
      for (size_t at = 0; at + 192 <= v.data.size(); at += 192) {
        out.push_back(ExtraBytes::parse(std::span<const uint8_t, 192>(v.data.data() + at, 192)));
      }
    }
  };
  take(header.vlrs);
  take(header.evlrs);
  return out;
}

}  // namespace las

ExtraBytes ExtraBytes::parse(std::span<const uint8_t, 192> b) {
  ExtraBytes e;
  e.data_type = b[2];
  e.options = b[3];
  e.name = las::c_str(b.subspan(4, 32));
  const SlotKind kind = slot_kind(e.data_type);
  for (size_t i = 0; i < 3; ++i) {
    const uint8_t* p = b.data() + 40 + 8 * i;
    switch (kind) {
      case SlotKind::Unsigned: e.no_data[i] = static_cast<double>(get<uint64_t>(p)); break;
      case SlotKind::Signed: e.no_data[i] = static_cast<double>(get<int64_t>(p)); break;
      case SlotKind::Float: e.no_data[i] = get<double>(p); break;
    }
    e.scale[i] = get<double>(b.data() + 112 + 8 * i);
    e.offset[i] = get<double>(b.data() + 136 + 8 * i);
  }
  e.description = las::c_str(b.subspan(160, 32));
  return e;
}

std::array<uint8_t, 192> ExtraBytes::to_bytes() const {
  std::array<uint8_t, 192> b{};
  b[2] = data_type;
  b[3] = options;
  const auto n = las::fixed_str(name, 32);
  std::memcpy(&b[4], n.data(), 32);
  const SlotKind kind = slot_kind(data_type);
  for (size_t i = 0; i < 3; ++i) {
    uint8_t* p = b.data() + 40 + 8 * i;
    switch (kind) {
      case SlotKind::Unsigned: {
        const uint64_t v = convert_f64<uint64_t>(no_data[i]);
        std::memcpy(p, &v, 8);
        break;
      }
      case SlotKind::Signed: {
        const int64_t v = convert_f64<int64_t>(no_data[i]);
        std::memcpy(p, &v, 8);
        break;
      }
      case SlotKind::Float: std::memcpy(p, &no_data[i], 8); break;
    }
    std::memcpy(&b[112 + 8 * i], &scale[i], 8);
    std::memcpy(&b[136 + 8 * i], &offset[i], 8);
  }
  const auto d = las::fixed_str(description, 32);
  std::memcpy(&b[160], d.data(), 32);
  return b;
}

Layout Layout::from_header(const LasHeader& header) {
  Layout l;
  l.point_format = header.point_format;
  l.record_length = header.point_record_length;
  l.fields = las::standard_fields(header.point_format);
  const uint64_t core = las::core_record_length(header.point_format);
  const uint64_t r = header.point_record_length;
  uint64_t p = core;
  for (const ExtraBytes& e : las::extra_bytes(header)) {
    const auto t = typed(e.data_type);
    if (!t) {
      const uint64_t k = e.options;
      if (p + k > r) break;
      // Undocumented bytes are named as other readers name them: one byte
      // takes the descriptor's name, several take name_0, name_1, ...
      const std::string base = e.name.empty() ? "extra" : e.name;
      for (uint64_t j = 0; j < k; ++j) {
        l.fields.push_back(spec(k == 1 ? base : base + "_" + std::to_string(j),
                                Field{K::Extra, static_cast<uint16_t>(p + j), 0, 0}, ValueType::U8));
      }
      p += k;
      continue;
    }
    const auto [type, count] = *t;
    const uint64_t s = value_width(type);
    if (p + s * count > r) break;
    for (int i = 0; i < count; ++i) {
      FieldSpec f = spec(count == 1 ? e.name : e.name + "_" + std::to_string(i),
                         Field{K::Extra, static_cast<uint16_t>(p + s * i), 0, 0}, type);
      if (e.options & 8) f.scale = e.scale[i];
      if (e.options & 16) f.offset = e.offset[i];
      if (e.options & 1) f.nodata = e.no_data[i];
      f.description = e.description;
      l.fields.push_back(std::move(f));
    }
    p += s * count;
  }
  // Bytes no descriptor covers: "ExtraBytes", or ExtraBytes_0, _1, ... when
  // there are several, the names other LAS readers give them.
  for (uint64_t at = p; at < r; ++at) {
    l.fields.push_back(spec(r - p == 1 ? std::string("ExtraBytes") : "ExtraBytes_" + std::to_string(at - p),
                            Field{K::Extra, static_cast<uint16_t>(at), 0, 0}, ValueType::U8));
  }
  return l;
}

Layout Layout::with_extra(uint8_t format, std::span<const Dimension* const> extra) {
  Layout l;
  l.point_format = format;
  l.fields = las::standard_fields(format);
  uint64_t p = las::core_record_length(format);
  for (const Dimension* d : extra) {
    FieldSpec f = spec(d->name, Field{K::Extra, static_cast<uint16_t>(p), 0, 0}, d->values.type());
    f.scale = d->scale;
    f.offset = d->offset;
    f.nodata = d->nodata;
    f.description = d->description;
    l.fields.push_back(std::move(f));
    p += value_width(d->values.type());
  }
  l.record_length = static_cast<uint16_t>(p);
  return l;
}

}  // namespace gorvex::pointcloud
