#include "core/tiles/vector/mvt.h"

#include <algorithm>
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

// A Value message; none when it holds no recognised field.
Result<std::optional<MvtValue>> decode_value(std::span<const uint8_t> bytes) {
  Pb pb(bytes);
  std::optional<MvtValue> value;
  while (!pb.done()) {
    KX_ASSIGN_OR_RETURN(uint64_t key, pb.varint());
    const uint32_t field = static_cast<uint32_t>(key >> 3), wire = static_cast<uint32_t>(key & 7);
    if (field == 1 && wire == 2) {
      KX_ASSIGN_OR_RETURN(auto s, pb.bytes());
      value.emplace(std::in_place_index<kString>, text_of(s));
    } else if (field == 2 && wire == 5) {
      KX_ASSIGN_OR_RETURN(uint32_t bits, pb.fixed32());
      float f;
      std::memcpy(&f, &bits, 4);
      value.emplace(std::in_place_index<kFloat>, f);
    } else if (field == 3 && wire == 1) {
      KX_ASSIGN_OR_RETURN(uint64_t bits, pb.fixed64());
      double d;
      std::memcpy(&d, &bits, 8);
      value.emplace(std::in_place_index<kDouble>, d);
    } else if (field == 4 && wire == 0) {
      KX_ASSIGN_OR_RETURN(uint64_t n, pb.varint());
      value.emplace(std::in_place_index<kInt>, static_cast<int64_t>(n));
    } else if (field == 5 && wire == 0) {
      KX_ASSIGN_OR_RETURN(uint64_t n, pb.varint());
      value.emplace(std::in_place_index<kUInt>, n);
    } else if (field == 6 && wire == 0) {
      KX_ASSIGN_OR_RETURN(uint64_t n, pb.varint());
      value.emplace(std::in_place_index<kSInt>, static_cast<int64_t>((n >> 1) ^ (~(n & 1) + 1)));
    } else if (field == 7 && wire == 0) {
      KX_ASSIGN_OR_RETURN(uint64_t n, pb.varint());
      value.emplace(std::in_place_index<kBool>, n != 0);
    } else {
      KX_RETURN_IF_ERROR(pb.skip(wire));
    }
  }
  return value;
}

size_t text_size(const MvtValue& v) { return v.index() == kString ? std::get<kString>(v).size() : 0; }

Result<MvtFeature> decode_feature(std::span<const uint8_t> bytes, const std::vector<std::string>& keys,
                                  const std::vector<std::optional<MvtValue>>& values, uint64_t& budget) {
  MvtFeature f;
  Tags tags;
  Pb pb(bytes);
  while (!pb.done()) {
    KX_ASSIGN_OR_RETURN(uint64_t key, pb.varint());
    const uint32_t field = static_cast<uint32_t>(key >> 3), wire = static_cast<uint32_t>(key & 7);
    if (field == 1 && wire == 0) {
      KX_ASSIGN_OR_RETURN(uint64_t id, pb.varint());
      f.id = id;
    } else if (field == 2 && wire == 2) {
      KX_ASSIGN_OR_RETURN(std::vector<uint32_t> pairs, pb.packed());
      for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
        const uint32_t k = pairs[i], v = pairs[i + 1];
        if (k >= keys.size() || v >= values.size() || !values[v]) continue;
        // Every copy counts against the budget: the bound is on what the
        // decoded tile holds, not on what the wire carries.
        const uint64_t cost = keys[k].size() + text_size(*values[v]);
        if (cost > budget)
          return kxbase::Err(Error::invalid_data("MVT: the tags would copy more than " +
                                                 std::to_string(kTagTextBudget) + " bytes of text"));
        budget -= cost;
        tags.emplace_back(keys[k], *values[v]);
      }
    } else if (field == 3 && wire == 0) {
      KX_ASSIGN_OR_RETURN(uint64_t t, pb.varint());
      f.type = static_cast<uint32_t>(t);
    } else if (field == 4 && wire == 2) {
      KX_ASSIGN_OR_RETURN(f.geometry, pb.packed());
    } else {
      KX_RETURN_IF_ERROR(pb.skip(wire));
    }
  }
  if (!tags.empty()) f.tags = std::make_shared<const Tags>(std::move(tags));
  return f;
}

Result<MvtLayer> decode_layer(std::span<const uint8_t> bytes, uint64_t& budget) {
  MvtLayer layer;
  std::vector<std::string> keys;
  std::vector<std::optional<MvtValue>> values;
  std::vector<std::span<const uint8_t>> features;
  Pb pb(bytes);
  while (!pb.done()) {
    KX_ASSIGN_OR_RETURN(uint64_t key, pb.varint());
    const uint32_t field = static_cast<uint32_t>(key >> 3), wire = static_cast<uint32_t>(key & 7);
    if (field == 1 && wire == 2) {
      KX_ASSIGN_OR_RETURN(auto s, pb.bytes());
      layer.name = text_of(s);
    } else if (field == 2 && wire == 2) {
      KX_ASSIGN_OR_RETURN(auto s, pb.bytes());
      features.push_back(s);
    } else if (field == 3 && wire == 2) {
      KX_ASSIGN_OR_RETURN(auto s, pb.bytes());
      keys.push_back(text_of(s));
    } else if (field == 4 && wire == 2) {
      KX_ASSIGN_OR_RETURN(auto s, pb.bytes());
      KX_ASSIGN_OR_RETURN(std::optional<MvtValue> v, decode_value(s));
      values.push_back(std::move(v));
    } else if (field == 5 && wire == 0) {
      KX_ASSIGN_OR_RETURN(uint64_t e, pb.varint());
      layer.extent = std::max<uint32_t>(static_cast<uint32_t>(e), 1);
    } else {
      KX_RETURN_IF_ERROR(pb.skip(wire));
    }
  }
  layer.features.reserve(features.size());
  for (auto s : features) {
    KX_ASSIGN_OR_RETURN(MvtFeature f, decode_feature(s, keys, values, budget));
    layer.features.push_back(std::move(f));
  }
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
  int32_t x0, y0, x1, y1;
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
    if (field == 3 && wire == 2) {
      KX_ASSIGN_OR_RETURN(auto s, pb.bytes());
      KX_ASSIGN_OR_RETURN(MvtLayer layer, decode_layer(s, budget));
      layers.push_back(std::move(layer));
    } else {
      KX_RETURN_IF_ERROR(pb.skip(wire));
    }
  }
  return layers;
}

std::optional<TileGeom> decode_geometry(uint32_t type, std::span<const uint32_t> commands) {
  std::vector<Path> paths;
  uint32_t cx = 0, cy = 0;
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
      cx += static_cast<uint32_t>(unzigzag32(commands[i++]));
      cy += static_cast<uint32_t>(unzigzag32(commands[i++]));
      const TilePoint p{static_cast<int32_t>(cx), static_cast<int32_t>(cy)};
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
