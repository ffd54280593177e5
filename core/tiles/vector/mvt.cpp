#include "core/tiles/vector/mvt.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "core/sqlite/value.h"

namespace gorvex::tiles::mvt {
namespace {

Error truncated_field() { return Error::invalid_data("MVT: truncated field"); }

std::string text_of(std::span<const uint8_t> bytes) { return sqlite::utf8_text(bytes); }

void put_tag(std::vector<uint8_t>& out, uint32_t field, uint32_t wire) { put_varint(out, (uint64_t(field) << 3) | wire); }

void put_packed(std::vector<uint8_t>& out, uint32_t field, std::span<const uint32_t> values) {
  size_t len = 0;
  for (uint32_t v : values) {
    len += 1;
    for (uint32_t w = v >> 7; w; w >>= 7) ++len;
  }
  put_tag(out, field, 2);
  put_varint(out, len);
  for (uint32_t v : values) put_varint(out, v);
}

void append_varint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// The Value message holding exactly the one field of the value's variant.
void encode_value(std::string& out, const MvtValue& v) {
  out.clear();
  switch (v.index()) {
    case kString: {
      const std::string& s = std::get<kString>(v);
      out.push_back(0x0A);
      append_varint(out, s.size());
      out += s;
      break;
    }
    case kFloat: {
      out.push_back(0x15);
      uint32_t bits;
      const float f = std::get<kFloat>(v);
      std::memcpy(&bits, &f, 4);
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(bits >> (8 * i)));
      break;
    }
    case kDouble: {
      out.push_back(0x19);
      uint64_t bits;
      const double d = std::get<kDouble>(v);
      std::memcpy(&bits, &d, 8);
      for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(bits >> (8 * i)));
      break;
    }
    case kInt:
      out.push_back(0x20);
      append_varint(out, static_cast<uint64_t>(std::get<kInt>(v)));
      break;
    case kUInt:
      out.push_back(0x28);
      append_varint(out, std::get<kUInt>(v));
      break;
    case kSInt: {
      const int64_t s = std::get<kSInt>(v);
      out.push_back(0x30);
      append_varint(out, (static_cast<uint64_t>(s) << 1) ^ static_cast<uint64_t>(s >> 63));
      break;
    }
    case kBool:
      out.push_back(0x38);
      out.push_back(std::get<kBool>(v) ? 1 : 0);
      break;
  }
}
// The wire type each field of the format's messages is written with; a
// known field met with another is a broken tile, not an unknown extension.
constexpr uint32_t kVarint = 0, kFixed64 = 1, kBytes = 2, kFixed32 = 5;

const char* wire_name(uint32_t wire) {
  switch (wire) {
    case kVarint: return "a varint";
    case kFixed64: return "a 64-bit fixed";
    case kBytes: return "a length-delimited";
    default: return "a 32-bit fixed";
  }
}

Error mistyped(const std::string& where, std::string_view field, uint32_t want, uint32_t got) {
  if (got != kVarint && got != kFixed64 && got != kBytes && got != kFixed32)
    return Error::invalid_data("MVT: unsupported wire type " + std::to_string(got));
  return Error::invalid_data("MVT: " + where + ": " + std::string(field) + " is encoded as " + wire_name(got) +
                             " field, not " + wire_name(want));
}

// A Value message; none when it holds no field of a kind the format names
// (a later version's kind is skipped, as the wire format intends).
Result<std::optional<MvtValue>> decode_value(std::span<const uint8_t> bytes, const std::string& where) {
  static constexpr uint32_t kWires[] = {kBytes, kFixed32, kFixed64, kVarint, kVarint, kVarint, kVarint};
  static constexpr const char* kNames[] = {"string value", "float value", "double value", "int value",
                                           "uint value",   "sint value",  "bool value"};
  Pb pb(bytes);
  std::optional<MvtValue> value;
  while (!pb.done()) {
    KX_ASSIGN_OR_RETURN(uint64_t key, pb.varint());
    const uint64_t field = key >> 3;
    const uint32_t wire = static_cast<uint32_t>(key & 7);
    if (field < 1 || field > 7) {
      KX_RETURN_IF_ERROR(pb.skip(wire));
      continue;
    }
    if (wire != kWires[field - 1]) return kxbase::Err(mistyped(where, kNames[field - 1], kWires[field - 1], wire));
    switch (field) {
      case 1: {
        KX_ASSIGN_OR_RETURN(auto s, pb.bytes());
        value.emplace(std::in_place_index<kString>, text_of(s));
        break;
      }
      case 2: {
        KX_ASSIGN_OR_RETURN(uint32_t bits, pb.fixed32());
        value.emplace(std::in_place_index<kFloat>, std::bit_cast<float>(bits));
        break;
      }
      case 3: {
        KX_ASSIGN_OR_RETURN(uint64_t bits, pb.fixed64());
        value.emplace(std::in_place_index<kDouble>, std::bit_cast<double>(bits));
        break;
      }
      default: {
        KX_ASSIGN_OR_RETURN(uint64_t n, pb.varint());
        if (field == 4) value.emplace(std::in_place_index<kInt>, static_cast<int64_t>(n));
        else if (field == 5) value.emplace(std::in_place_index<kUInt>, n);
        else if (field == 6) value.emplace(std::in_place_index<kSInt>, static_cast<int64_t>((n >> 1) ^ (~(n & 1) + 1)));
        else value.emplace(std::in_place_index<kBool>, n != 0);
      }
    }
  }
  return value;
}

size_t text_size(const MvtValue& v) { return v.index() == kString ? std::get<kString>(v).size() : 0; }

// The command stream of a point, line or polygon feature checked against the
// encoding rules: known commands only, every MoveTo/LineTo followed by its
// parameters, a ClosePath of count 1 closing a polygon ring already begun.
// A tile that breaks them was written wrongly, and what any reader would make
// of it is a guess; it is refused rather than read as something else.
Result<void> check_commands(uint32_t type, std::span<const uint32_t> commands, const std::string& where) {
  const auto bad = [&](const std::string& what) { return kxbase::Err(Error::invalid_data("MVT: " + where + ": " + what)); };
  bool begun = false;
  size_t i = 0;
  while (i < commands.size()) {
    const uint32_t id = commands[i] & 7, count = commands[i] >> 3;
    ++i;
    if (id == 7) {
      if (type != 3) return bad(std::string("a ClosePath command in a ") + (type == 1 ? "point" : "line string") +
                                " geometry");
      if (count != 1) return bad("a ClosePath command of count " + std::to_string(count) + " (the count is 1)");
      if (!begun) return bad("a ClosePath command before any MoveTo");
      continue;
    }
    if (id != 1 && id != 2) return bad("unknown geometry command " + std::to_string(id));
    if (uint64_t(count) * 2 > commands.size() - i)
      return bad(std::string(id == 1 ? "MoveTo" : "LineTo") + " of count " + std::to_string(count) + " runs past the " +
                 std::to_string(commands.size() - i) + " values left in the geometry");
    if (id == 1) begun = true;
    i += size_t(count) * 2;
  }
  return {};
}

Result<MvtFeature> decode_feature(std::span<const uint8_t> bytes, const std::vector<std::string>& keys,
                                  const std::vector<std::optional<MvtValue>>& values, uint64_t& budget,
                                  const std::string& where) {
  MvtFeature f;
  Tags tags;
  Pb pb(bytes);
  const auto bad = [&](const std::string& what) { return kxbase::Err(Error::invalid_data("MVT: " + where + ": " + what)); };
  while (!pb.done()) {
    KX_ASSIGN_OR_RETURN(uint64_t key, pb.varint());
    const uint64_t field = key >> 3;
    const uint32_t wire = static_cast<uint32_t>(key & 7);
    if (field == 1 || field == 3) {
      if (wire != kVarint) return kxbase::Err(mistyped(where, field == 1 ? "the id" : "the geometry type", kVarint, wire));
      KX_ASSIGN_OR_RETURN(uint64_t v, pb.varint());
      if (field == 1) {
        f.id = v;
      } else {
        // 0 is the format's UNKNOWN type: the feature is kept without a
        // geometry. Any other value is none of its types.
        if (v > 3) return bad("unknown geometry type " + std::to_string(v));
        f.type = static_cast<uint32_t>(v);
      }
    } else if (field == 2) {
      if (wire != kBytes) return kxbase::Err(mistyped(where, "the tags", kBytes, wire));
      KX_ASSIGN_OR_RETURN(std::vector<uint32_t> pairs, pb.packed());
      if (pairs.size() % 2) return bad(std::to_string(pairs.size()) + " tag indexes, not key/value pairs");
      for (size_t i = 0; i < pairs.size(); i += 2) {
        const uint32_t k = pairs[i], v = pairs[i + 1];
        if (k >= keys.size())
          return bad("tag key " + std::to_string(k) + " past the layer's " + std::to_string(keys.size()) + " keys");
        if (v >= values.size())
          return bad("tag value " + std::to_string(v) + " past the layer's " + std::to_string(values.size()) + " values");
        if (!values[v]) return bad("tag value " + std::to_string(v) + " holds no value of a kind the format names");
        // Every copy counts against the budget: the bound is on what the
        // decoded tile holds, not on what the wire carries.
        const uint64_t cost = keys[k].size() + text_size(*values[v]);
        if (cost > budget)
          return kxbase::Err(Error::invalid_data("MVT: the tags would copy more than " +
                                                 std::to_string(kTagTextBudget) + " bytes of text"));
        budget -= cost;
        tags.emplace_back(keys[k], *values[v]);
      }
    } else if (field == 4) {
      if (wire != kBytes) return kxbase::Err(mistyped(where, "the geometry", kBytes, wire));
      // A repeated packed field given twice is one list, as the wire format
      // defines it.
      KX_ASSIGN_OR_RETURN(std::vector<uint32_t> more, pb.packed());
      f.geometry.insert(f.geometry.end(), more.begin(), more.end());
    } else {
      KX_RETURN_IF_ERROR(pb.skip(wire));
    }
  }
  if (f.type != 0) KX_RETURN_IF_ERROR(check_commands(f.type, f.geometry, where));
  if (!tags.empty()) f.tags = std::make_shared<const Tags>(std::move(tags));
  return f;
}

Result<MvtLayer> decode_layer(std::span<const uint8_t> bytes, uint64_t& budget, size_t index) {
  MvtLayer layer;
  std::vector<std::string> keys;
  std::vector<std::optional<MvtValue>> values;
  std::vector<std::span<const uint8_t>> features;
  std::vector<std::span<const uint8_t>> value_bytes;
  bool named = false;
  uint64_t version = 1;  // the field's default
  const auto where = [&] { return named ? "layer '" + layer.name + "'" : "layer " + std::to_string(index); };
  Pb pb(bytes);
  while (!pb.done()) {
    KX_ASSIGN_OR_RETURN(uint64_t key, pb.varint());
    const uint64_t field = key >> 3;
    const uint32_t wire = static_cast<uint32_t>(key & 7);
    if (field == 5 || field == 15) {
      if (wire != kVarint) return kxbase::Err(mistyped(where(), field == 5 ? "the extent" : "the version", kVarint, wire));
      KX_ASSIGN_OR_RETURN(uint64_t v, pb.varint());
      if (field == 5) layer.extent = static_cast<uint32_t>(std::clamp<uint64_t>(v, 1, UINT32_MAX));
      else version = v;
    } else if (field >= 1 && field <= 4) {
      static constexpr const char* kNames[] = {"the name", "a feature", "a key", "a value"};
      if (wire != kBytes) return kxbase::Err(mistyped(where(), kNames[field - 1], kBytes, wire));
      KX_ASSIGN_OR_RETURN(auto s, pb.bytes());
      if (field == 1) {
        layer.name = text_of(s);
        named = true;
      } else if (field == 2) {
        features.push_back(s);
      } else if (field == 3) {
        keys.push_back(text_of(s));
      } else {
        value_bytes.push_back(s);
      }
    } else {
      KX_RETURN_IF_ERROR(pb.skip(wire));
    }
  }
  // Versions 1 and 2 share this encoding; another version is a format this
  // reader does not know.
  if (version < 1 || version > 2)
    return kxbase::Err(Error::invalid_data("MVT: " + where() + ": version " + std::to_string(version) +
                                           " (versions 1 and 2 are read)"));
  values.reserve(value_bytes.size());
  for (size_t v = 0; v < value_bytes.size(); ++v) {
    KX_ASSIGN_OR_RETURN(std::optional<MvtValue> value, decode_value(value_bytes[v], where() + ", value " + std::to_string(v)));
    values.push_back(std::move(value));
  }
  layer.features.reserve(features.size());
  for (size_t k = 0; k < features.size(); ++k) {
    KX_ASSIGN_OR_RETURN(MvtFeature f, decode_feature(features[k], keys, values, budget,
                                                     where() + ", feature " + std::to_string(k)));
    layer.features.push_back(std::move(f));
  }
  // Layers are told apart by name: features in a layer without one cannot
  // be addressed. (An empty layer message holds nothing to lose.)
  if (!named && !layer.features.empty()) return kxbase::Err(Error::invalid_data("MVT: layer " + std::to_string(index) + " has no name"));
  return layer;
}
// Twice the signed area (shoelace sum over the closed ring) in doubles.
double doubled_area(const Path& ring) {
  double sum = 0;
  const size_t n = ring.size();
  for (size_t i = 0; i < n; ++i) {
    const TilePoint& a = ring[i];
    const TilePoint& b = ring[(i + 1) % n];
    sum += double(a.x) * double(b.y) - double(b.x) * double(a.y);
  }
  return sum;
}

struct IBox {
  int64_t x0, y0, x1, y1;
};
IBox box_of(const Path& ring) {
  IBox b{ring[0].x, ring[0].y, ring[0].x, ring[0].y};
  for (const auto& p : ring) {
    b.x0 = std::min(b.x0, p.x);
    b.y0 = std::min(b.y0, p.y);
    b.x1 = std::max(b.x1, p.x);
    b.y1 = std::max(b.y1, p.y);
  }
  return b;
}

bool on_boundary(const Path& ring, TilePoint p) {
  for (size_t i = 0; i + 1 < ring.size(); ++i) {
    const TilePoint a = ring[i], b = ring[i + 1];
    if (p.x < std::min(a.x, b.x) || p.x > std::max(a.x, b.x) || p.y < std::min(a.y, b.y) || p.y > std::max(a.y, b.y))
      continue;
    const double cross = (double(p.y) - a.y) * (double(b.x) - a.x) - (double(p.x) - a.x) * (double(b.y) - a.y);
    if (cross == 0) return true;
  }
  return false;
}

bool inside(const Path& ring, TilePoint p) {
  bool in = false;
  for (size_t i = 0; i + 1 < ring.size(); ++i) {
    const TilePoint a = ring[i], b = ring[i + 1];
    if ((a.y > p.y) != (b.y > p.y)) {
      const double at = (double(p.y) - a.y) * (double(b.x) - a.x) / (double(b.y) - a.y) + a.x;
      if (double(p.x) < at) in = !in;
    }
  }
  return in;
}

// Whether a ring of the reference orientation is a hole of `polygon`.
bool nests_in(const std::vector<Path>& polygon, const Path& ring) {
  const Path& ext = polygon.front();
  if (ext.size() < 2) return false;
  const IBox e = box_of(ext), r = box_of(ring);
  if (r.x0 < e.x0 || r.y0 < e.y0 || r.x1 > e.x1 || r.y1 > e.y1) return false;
  bool strictly_inside = false;
  for (const TilePoint& p : ring) {
    if (on_boundary(ext, p)) continue;
    if (!inside(ext, p)) return false;
    strictly_inside = true;
  }
  if (!strictly_inside) return false;
  for (size_t h = 1; h < polygon.size(); ++h) {
    const Path& hole = polygon[h];
    if (hole.size() < 2) continue;
    for (const TilePoint& p : ring)
      if (!on_boundary(hole, p) && inside(hole, p)) return false;
  }
  return true;
}

std::optional<TileGeom> assemble_polygons(std::vector<Path> paths) {
  std::vector<std::vector<Path>> polygons;
  int reference = 0;
  for (Path& ring : paths) {
    if (!ring.empty() && !(ring.back() == ring.front())) ring.push_back(ring.front());
    if (ring.size() < 4) continue;
    const double area = doubled_area(ring);
    if (polygons.empty()) {
      reference = area < 0 ? -1 : 1;
      polygons.push_back({std::move(ring)});
      continue;
    }
    const int sign = area < 0 ? -1 : 1;
    if (area == 0 || sign != reference || nests_in(polygons.back(), ring))
      polygons.back().push_back(std::move(ring));
    else
      polygons.push_back({std::move(ring)});
  }
  if (polygons.empty()) return std::nullopt;
  return TileGeom(TilePolygons{std::move(polygons)});
}

}  // namespace

// --- reader ------------------------------------------------------------------

Result<uint64_t> Pb::varint() {
  uint64_t v = 0;
  for (int i = 0; i < 10; ++i) {
    if (pos_ >= bytes_.size()) return kxbase::Err(Error::invalid_data("MVT: truncated varint"));
    const uint8_t b = bytes_[pos_++];
    if (i == 9) {
      if (b & 0x80) return kxbase::Err(Error::invalid_data("MVT: varint too long"));
      return v | (uint64_t(b & 1) << 63);
    }
    v |= uint64_t(b & 0x7f) << (7 * i);
    if (!(b & 0x80)) return v;
  }
  return v;  // not reached
}

Result<std::span<const uint8_t>> Pb::bytes() {
  KX_ASSIGN_OR_RETURN(uint64_t len, varint());
  if (len > bytes_.size() - pos_) return kxbase::Err(truncated_field());
  auto s = bytes_.subspan(pos_, len);
  pos_ += len;
  return s;
}

Result<std::vector<uint32_t>> Pb::packed() {
  KX_ASSIGN_OR_RETURN(auto s, bytes());
  std::vector<uint32_t> out;
  out.reserve(s.size() / 2 + 1);
  Pb inner(s);
  while (!inner.done()) {
    KX_ASSIGN_OR_RETURN(uint64_t v, inner.varint());
    out.push_back(static_cast<uint32_t>(v));
  }
  return out;
}

Result<uint64_t> Pb::fixed64() {
  if (bytes_.size() - pos_ < 8) return kxbase::Err(truncated_field());
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t(bytes_[pos_ + i]) << (8 * i);
  pos_ += 8;
  return v;
}

Result<uint32_t> Pb::fixed32() {
  if (bytes_.size() - pos_ < 4) return kxbase::Err(truncated_field());
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(bytes_[pos_ + i]) << (8 * i);
  pos_ += 4;
  return v;
}

Result<void> Pb::skip(uint32_t wire_type) {
  switch (wire_type) {
    case 0: {
      KX_ASSIGN_OR_RETURN(uint64_t v, varint());
      (void)v;
      return {};
    }
    case 1:
    case 5: {
      const size_t n = wire_type == 1 ? 8 : 4;
      if (bytes_.size() - pos_ < n) return kxbase::Err(truncated_field());
      pos_ += n;
      return {};
    }
    case 2: {
      KX_ASSIGN_OR_RETURN(auto s, bytes());
      (void)s;
      return {};
    }
    default:
      return kxbase::Err(Error::invalid_data("MVT: unsupported wire type " + std::to_string(wire_type)));
  }
}

// --- writer ------------------------------------------------------------------

void put_varint(std::vector<uint8_t>& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

void put_bytes(std::vector<uint8_t>& out, uint32_t field, std::span<const uint8_t> bytes) {
  out.push_back(static_cast<uint8_t>(field * 8 + 2));
  put_varint(out, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
}

std::vector<uint8_t> encode(std::span<const MvtLayer> layers) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> lb, fb;
  std::vector<uint32_t> tag_ids;
  std::string scratch;
  for (const MvtLayer& layer : layers) {
    if (layer.features.empty()) continue;
    lb.clear();
    lb.push_back(0x78);
    lb.push_back(0x02);
    put_bytes(lb, 1, std::span(reinterpret_cast<const uint8_t*>(layer.name.data()), layer.name.size()));
    std::vector<std::string_view> keys;
    std::unordered_map<std::string_view, uint32_t> key_index;
    std::vector<std::string> values;
    std::unordered_map<std::string, uint32_t> value_index;
    for (const MvtFeature& f : layer.features) {
      fb.clear();
      if (f.id) {
        fb.push_back(0x08);
        put_varint(fb, *f.id);
      }
      if (f.tags && !f.tags->empty()) {
        tag_ids.clear();
        for (const auto& [key, value] : *f.tags) {
          auto k = key_index.try_emplace(key, static_cast<uint32_t>(keys.size()));
          if (k.second) keys.push_back(key);
          encode_value(scratch, value);
          auto v = value_index.try_emplace(scratch, static_cast<uint32_t>(values.size()));
          if (v.second) values.push_back(scratch);
          tag_ids.push_back(k.first->second);
          tag_ids.push_back(v.first->second);
        }
        put_packed(fb, 2, tag_ids);
      }
      fb.push_back(0x18);
      put_varint(fb, f.type);
      put_packed(fb, 4, f.geometry);
      put_bytes(lb, 2, fb);
    }
    for (std::string_view k : keys) put_bytes(lb, 3, std::span(reinterpret_cast<const uint8_t*>(k.data()), k.size()));
    for (const std::string& v : values)
      put_bytes(lb, 4, std::span(reinterpret_cast<const uint8_t*>(v.data()), v.size()));
    lb.push_back(0x28);
    put_varint(lb, layer.extent);
    put_bytes(out, 3, lb);
  }
  return out;
}

std::vector<uint32_t> encode_points(std::span<const TilePoint> points) {
  std::vector<uint32_t> out;
  out.reserve(1 + 2 * points.size());
  out.push_back(static_cast<uint32_t>(points.size() << 3) | 1);
  TilePoint cursor{0, 0};
  for (const TilePoint& p : points) {
    out.push_back(zigzag32(static_cast<int32_t>(uint32_t(p.x) - uint32_t(cursor.x))));
    out.push_back(zigzag32(static_cast<int32_t>(uint32_t(p.y) - uint32_t(cursor.y))));
    cursor = p;
  }
  return out;
}

void encode_path(std::vector<uint32_t>& out, std::span<const TilePoint> points, bool close, TilePoint& cursor) {
  if (points.empty()) return;
  auto delta = [&](const TilePoint& p) {
    out.push_back(zigzag32(static_cast<int32_t>(uint32_t(p.x) - uint32_t(cursor.x))));
    out.push_back(zigzag32(static_cast<int32_t>(uint32_t(p.y) - uint32_t(cursor.y))));
    cursor = p;
  };
  out.push_back((1u << 3) | 1);
  delta(points[0]);
  out.push_back(static_cast<uint32_t>((points.size() - 1) << 3) | 2);
  for (size_t i = 1; i < points.size(); ++i) delta(points[i]);
  if (close) out.push_back(15);
}

// --- decoder -----------------------------------------------------------------

Result<std::vector<MvtLayer>> decode(std::span<const uint8_t> bytes) {
  std::vector<MvtLayer> layers;
  uint64_t budget = kTagTextBudget;
  Pb pb(bytes);
  while (!pb.done()) {
    KX_ASSIGN_OR_RETURN(uint64_t key, pb.varint());
    const uint32_t field = static_cast<uint32_t>(key >> 3), wire = static_cast<uint32_t>(key & 7);
    if (field == 3) {
      if (wire != kBytes) return kxbase::Err(mistyped("tile", "a layer", kBytes, wire));
      KX_ASSIGN_OR_RETURN(auto s, pb.bytes());
      KX_ASSIGN_OR_RETURN(MvtLayer layer, decode_layer(s, budget, layers.size()));
      layers.push_back(std::move(layer));
    } else {
      KX_RETURN_IF_ERROR(pb.skip(wire));
    }
  }
  return layers;
}

std::optional<TileGeom> decode_geometry(uint32_t type, std::span<const uint32_t> commands) {
  std::vector<Path> paths;
  // The cursor sums zigzag deltas in 64 bits: coordinates past the 32-bit
  // range (which a tile should not hold, but can) keep their values instead
  // of wrapping around.
  int64_t cx = 0, cy = 0;
  size_t i = 0;
  while (i < commands.size()) {
    const uint32_t cmd = commands[i++];
    const uint32_t id = cmd & 7, count = cmd >> 3;
    if (id == 7) {
      if (!paths.empty() && !paths.back().empty()) paths.back().push_back(paths.back().front());
      continue;
    }
    if (id != 1 && id != 2) return std::nullopt;
    if (count == 0) continue;
    if (uint64_t(count) * 2 > commands.size() - i) return std::nullopt;
    const bool move = id == 1 || type == 1;
    for (uint32_t k = 0; k < count; ++k) {
      cx += unzigzag32(commands[i++]);
      cy += unzigzag32(commands[i++]);
      const TilePoint p{cx, cy};
      if (move)
        paths.push_back({p});
      else if (!paths.empty())
        paths.back().push_back(p);
    }
  }
  switch (type) {
    case 1: {
      TilePoints pts;
      for (auto& path : paths) pts.points.insert(pts.points.end(), path.begin(), path.end());
      return TileGeom(std::move(pts));
    }
    case 2: {
      TileLines lines;
      for (auto& path : paths)
        if (path.size() >= 2) lines.lines.push_back(std::move(path));
      if (lines.lines.empty()) return std::nullopt;
      return TileGeom(std::move(lines));
    }
    case 3:
      return assemble_polygons(std::move(paths));
    default:
      return std::nullopt;
  }
}

}  // namespace gorvex::tiles::mvt
