#include <unordered_map>

#include "core/drivers/vector/json_doc.h"
#include "core/drivers/vector/text_common.h"
#include "core/drivers/vector/topojson/topojson.h"

namespace gorvex::drivers::topojson {

using json::Kind;
using json::Value;
using kxvector::Coord;
using kxvector::FieldType;
using kxvector::FieldValue;

namespace {

struct Transform {
  double sx, sy, tx, ty;
};

// The first two elements of an array as numbers; none otherwise.
std::optional<std::pair<double, double>> two_numbers(Value v) {
  if (!v.is_array() || v.size() < 2) return std::nullopt;
  auto it = v.elements().begin();
  const Value a = *it;
  ++it;
  const Value b = *it;
  if (!a.is_number() || !b.is_number()) return std::nullopt;
  return std::make_pair(a.as_double(), b.as_double());
}

std::optional<double> third_number(Value v) {
  if (v.size() < 3) return std::nullopt;
  const Value z = v.at(2);
  if (!z.is_number()) return std::nullopt;
  return z.as_double();
}

class Topology {
 public:
  Topology(Value root) {
    const Value t = root.get("transform");
    if (t.is_object()) {
      const auto s = two_numbers(t.get("scale"));
      const auto tr = two_numbers(t.get("translate"));
      if (s && tr) transform_ = Transform{s->first, s->second, tr->first, tr->second};
    }
    const Value arcs = root.get("arcs");
    arcs_.reserve(arcs.size());
    for (Value arc : arcs.elements()) {
      std::vector<Coord> coords;
      double ax = 0.0, ay = 0.0;
      for (Value p : arc.elements()) {
        const auto xy = two_numbers(p);
        if (!xy) continue;
        Coord c = Coord::xy(xy->first, xy->second);
        if (transform_) {
          ax += xy->first;
          ay += xy->second;
          c.x = transform_->sx * ax + transform_->tx;
          c.y = transform_->sy * ay + transform_->ty;
        }
        c.z = third_number(p);
        coords.push_back(c);
      }
      stored_ += coords.size();
      arcs_.push_back(std::move(coords));
    }
    // Arc references copy coordinates, so a small file could ask for an
    // enormous output (one long arc referenced millions of times). Real
    // topologies use each arc a few times; the budget is far above that.
    budget_ = stored_ * kReuse + kSlack;
  }

  // Whether the references asked for more coordinates than the budget.
  bool exceeded() const { return exceeded_; }

  std::optional<Coord> point(Value p) const {
    const auto xy = two_numbers(p);
    if (!xy) return std::nullopt;
    Coord c = Coord::xy(xy->first, xy->second);
    if (transform_) {
      c.x = transform_->sx * c.x + transform_->tx;
      c.y = transform_->sy * c.y + transform_->ty;
    }
    c.z = third_number(p);
    return c;
  }

  std::vector<Coord> line(Value refs) const {
    std::vector<Coord> out;
    if (exceeded_) return out;
    for (Value r : refs.elements()) {
      int64_t index;
      bool reversed = false;
      if (const auto i = r.as_int64()) {
        index = *i;
      } else {
        continue;  // floats, unsigned values above the signed range, other kinds
      }
      if (index < 0) {
        index = ~index;  // -index - 1 without overflow at the minimum
        reversed = true;
      }
      if (static_cast<uint64_t>(index) >= arcs_.size()) continue;
      const auto& arc = arcs_[static_cast<size_t>(index)];
      const bool skip_first = !out.empty();
      const size_t n = arc.size();
      if (n > budget_ - used_) {
        exceeded_ = true;
        return out;
      }
      used_ += n;
      for (size_t k = skip_first ? 1 : 0; k < n; ++k) out.push_back(reversed && n > 1 ? arc[n - 1 - k] : arc[k]);
    }
    return out;
  }

  std::optional<kxvector::Polygon> polygon(Value rings) const {
    if (!rings.is_array()) return std::nullopt;
    std::optional<kxvector::Polygon> p;
    for (Value refs : rings.elements()) {
      std::vector<Coord> ring = line(refs);
      if (ring.size() < 2) continue;
      if (ring.front().y == ring.back().y && ring.front().x == ring.back().x) ring.pop_back();
      if (ring.size() <= 2) continue;
      if (!p) {
        p.emplace();
        p->exterior = std::move(ring);
      } else {
        p->interiors.push_back(std::move(ring));
      }
    }
    return p;
  }

  std::optional<kxvector::Geometry> geometry(Value g) const {
    const Value type = g.get("type");
    if (!type.is_string()) return std::nullopt;
    const std::string_view t = type.as_string();
    if (t == "Point") {
      if (auto c = point(g.get("coordinates"))) return kxvector::Geometry(kxvector::Point{*c});
      return std::nullopt;
    }
    if (t == "MultiPoint") {
      kxvector::MultiPoint mp;
      for (Value p : g.get("coordinates").elements())
        if (auto c = point(p)) mp.points.push_back(*c);
      return kxvector::Geometry(std::move(mp));
    }
    if (t == "LineString") return kxvector::Geometry(kxvector::LineString{line(g.get("arcs"))});
    if (t == "MultiLineString") {
      kxvector::MultiLineString ml;
      for (Value refs : g.get("arcs").elements()) ml.lines.push_back(line(refs));
      return kxvector::Geometry(std::move(ml));
    }
    if (t == "Polygon") {
      if (auto p = polygon(g.get("arcs"))) return kxvector::Geometry(std::move(*p));
      return std::nullopt;
    }
    if (t == "MultiPolygon") {
      kxvector::MultiPolygon mp;
      for (Value rings : g.get("arcs").elements())
        if (auto p = polygon(rings)) mp.polygons.push_back(std::move(*p));
      return kxvector::Geometry(std::move(mp));
    }
    if (t == "GeometryCollection") {
      // Nesting is bounded by the document's depth cap.
      kxvector::GeometryCollection gc;
      for (Value m : g.get("geometries").elements())
        if (auto member = geometry(m)) gc.geometries.push_back(std::move(*member));
      return kxvector::Geometry(std::move(gc));
    }
    return std::nullopt;
  }

 private:
  static constexpr uint64_t kReuse = 64;
  static constexpr uint64_t kSlack = 1u << 20;

 public:
  static constexpr uint64_t kBudgetFactor = kReuse;

 private:
  std::optional<Transform> transform_;
  std::vector<std::vector<Coord>> arcs_;
  uint64_t stored_ = 0;
  uint64_t budget_ = 0;
  mutable uint64_t used_ = 0;
  mutable bool exceeded_ = false;
};

struct Member {
  std::optional<std::string_view> fallback_id;
  Value object;
};

kxvector::Layer build_layer(std::string name, const std::vector<Member>& members, const Topology& topo) {
  kxvector::Layer layer(std::move(name));
  layer.add_field(kxvector::FieldDef("id", FieldType::Text));
  std::vector<std::pair<std::string, std::optional<FieldType>>> list;
  std::unordered_map<std::string, size_t, json::NameHash, std::equal_to<>> index;
  for (const Member& m : members) {
    for (Value k : m.object.get("properties").keys()) {
      // Typed as the GeoJSON reader types properties.
      const std::optional<FieldType> t = json::property_type(Value::value_of(k));
      auto it = index.find(k.as_string());
      if (it == index.end()) {
        index.emplace(std::string(k.as_string()), list.size());
        list.emplace_back(std::string(k.as_string()), t);
      } else {
        list[it->second].second = json::fold_property_type(list[it->second].second, t);
      }
    }
  }
  for (const auto& [n, t] : list) layer.add_field(kxvector::FieldDef(n, t.value_or(FieldType::Text)));
  const size_t nfields = layer.schema.size();

  layer.features.reserve(members.size());
  for (size_t i = 0; i < members.size(); ++i) {
    const Member& m = members[i];
    kxvector::Feature f;
    f.fid = i;
    f.attributes.assign(nfields, FieldValue::null());
    const Value id = m.object.get("id");
    if (id.valid() && !id.is_null()) {
      f.attributes[0] = FieldValue::text(id.is_string() ? std::string(id.as_string()) : json::compact_text(id));
    } else if (m.fallback_id) {
      f.attributes[0] = FieldValue::text(std::string(*m.fallback_id));
    }
    for (Value k : m.object.get("properties").keys()) {
      if (k.as_string() == "id") continue;
      const std::optional<size_t> pos = layer.schema.field_index(k.as_string());
      if (!pos) continue;
      const Value v = Value::value_of(k);
      if (v.is_null()) continue;
      f.attributes[*pos] = json::field_value(v, layer.schema.field(*pos).field_type);
    }
    f.geometry = topo.geometry(m.object);
    layer.push(std::move(f));
  }
  if (drivers::vector::within_lonlat(layer)) layer.set_crs_epsg(4326);
  return layer;
}

}  // namespace

Result<std::vector<kxvector::Layer>> read(const std::string& path) {
  KX_ASSIGN_OR_RETURN(std::string bytes, drivers::vector::read_file(path));
  return parse(bytes);
}

Result<std::vector<kxvector::Layer>> parse(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  std::string error;
  std::optional<json::Doc> doc = json::Doc::parse(bytes, error);
  if (!doc) return kxbase::Err(Error::invalid_data("TopoJSON: " + error));
  const Value root = doc->root();
  const Value type = root.get("type");
  if (!type.is_string() || type.as_string() != "Topology")
    return kxbase::Err(Error::invalid_data("TopoJSON: not a Topology"));

  const Topology topo(root);
  std::vector<kxvector::Layer> layers;
  std::vector<Member> gathered;
  for (Value k : root.get("objects").keys()) {
    const Value obj = Value::value_of(k);
    const Value t = obj.get("type");
    if (t.is_string() && t.as_string() == "GeometryCollection") {
      std::vector<Member> members;
      for (Value g : obj.get("geometries").elements()) members.push_back(Member{std::nullopt, g});
      layers.push_back(build_layer(std::string(k.as_string()), members, topo));
    } else {
      gathered.push_back(Member{k.as_string(), obj});
    }
  }
  if (!gathered.empty()) layers.push_back(build_layer("TopoJSON", gathered, topo));
  if (topo.exceeded())
    return kxbase::Err(Error::invalid_data("TopoJSON: arc references expand to more than " +
                                           std::to_string(Topology::kBudgetFactor) +
                                           " times the coordinates of the arcs"));
  return layers;
}

}  // namespace gorvex::drivers::topojson
