// OSM XML: the shared tokenizer in strict end-tag mode feeds a flat state
// machine (current object, its refs, members and tags); no element tree is
// built, so a planet-sized document costs only its text and the builder.
#include <charconv>

#include "core/drivers/vector/osm/osm.h"
#include "core/drivers/vector/text_common.h"
#include "core/xml/element.h"
#include "core/xml/tokenizer.h"

namespace gorvex::drivers::osm {

using kxvector::Coord;

namespace {

// A signed 64-bit decimal: optional sign, digits, nothing else.
std::optional<int64_t> parse_id(std::string_view t) {
  if (!t.empty() && t.front() == '+') {
    t.remove_prefix(1);
    if (!t.empty() && t.front() == '-') return std::nullopt;
  }
  int64_t v = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

std::optional<double> parse_coord(std::string_view t) { return vector::parse_float(vector::trim_unicode(t), true); }

// Up to four attributes of one tag, looked up by exact qualified name and
// normalised; a value whose reference cannot be resolved counts as missing.
struct Attributes {
  static constexpr size_t kMax = 4;
  std::string_view names[kMax];
  std::string values[kMax];
  bool present[kMax] = {};
  size_t count = 0;

  void read(std::string_view area, std::initializer_list<std::string_view> wanted) {
    count = 0;
    for (std::string_view w : wanted) {
      names[count] = w;
      values[count].clear();
      present[count] = false;
      ++count;
    }
    xml::for_each_attribute(area, [&](std::string_view name, std::string_view raw) {
      for (size_t i = 0; i < count; ++i) {
        if (name != names[i]) continue;
        xml::append_attribute_value(values[i], raw);
        // Resolution failure empties the value; a non-empty raw value never
        // normalises to nothing otherwise.
        present[i] = !(values[i].empty() && !raw.empty());
        return;
      }
    });
  }
};

void begin(XmlObject& o, ObjectKind kind, Attributes& a) {
  o.kind = kind;
  o.id = a.present[0] ? parse_id(a.values[0]).value_or(0) : 0;
  o.lat = a.present[1] ? a.values[1] : std::string();
  o.lon = a.present[2] ? a.values[2] : std::string();
  o.refs.clear();
  o.members.clear();
  o.tags.clear();
}

}  // namespace

void finish_element(Builder& builder, XmlObject& o) {
  const ObjectKind kind = o.kind;
  o.kind = ObjectKind::None;
  switch (kind) {
    case ObjectKind::Way: builder.way(o.id, std::move(o.refs), std::move(o.tags)); break;
    case ObjectKind::Node: {
      const auto lat = parse_coord(o.lat);
      const auto lon = parse_coord(o.lon);
      if (!lat || !lon) break;
      std::vector<TagView> tags;
      tags.reserve(o.tags.size());
      for (const auto& [k, v] : o.tags) tags.emplace_back(k, v);
      builder.node(o.id, Coord::xy(*lon, *lat), Coord::xy(round7(*lon), round7(*lat)), tags);
      break;
    }
    case ObjectKind::Relation: {
      Relation r;
      r.members = std::move(o.members);
      r.tags = std::move(o.tags);
      r.id = o.id;
      builder.relation(std::move(r));
      break;
    }
    case ObjectKind::None: break;
  }
  o.refs.clear();
  o.members.clear();
  o.tags.clear();
}

Result<std::vector<kxvector::Layer>> parse_xml(std::string bytes) {
  KX_ASSIGN_OR_RETURN(const std::string text, xml::decode(std::move(bytes)));
  xml::Tokenizer tokens(text, /*strict_end_tags=*/true);
  Builder builder;
  XmlObject current;
  Attributes a;
  xml::Event ev;
  for (;;) {
    if (!tokens.next(ev)) return kxbase::Err(Error::invalid_data("OSM XML: " + tokens.error()));
    if (ev.kind == xml::EventKind::End) break;
    if (ev.kind == xml::EventKind::StartTag || ev.kind == xml::EventKind::EmptyTag) {
      const std::string_view name = ev.name;
      ObjectKind starts = ObjectKind::None;
      if (name == "node") starts = ObjectKind::Node;
      else if (name == "way") starts = ObjectKind::Way;
      else if (name == "relation") starts = ObjectKind::Relation;
      if (starts != ObjectKind::None) {
        a.read(ev.body, {"id", "lat", "lon"});
        begin(current, starts, a);
        if (ev.kind == xml::EventKind::EmptyTag) finish_element(builder, current);
      } else if (name == "nd") {
        if (current.kind != ObjectKind::Way) continue;
        a.read(ev.body, {"ref"});
        if (!a.present[0]) continue;
        if (auto ref = parse_id(a.values[0])) current.refs.push_back(*ref);
      } else if (name == "member") {
        if (current.kind != ObjectKind::Relation) continue;
        a.read(ev.body, {"ref", "type", "role"});
        Member m;
        m.ref = a.present[0] ? parse_id(a.values[0]).value_or(0) : 0;
        m.kind = MemberKind::Relation;
        if (a.present[1] && a.values[1] == "node") m.kind = MemberKind::Node;
        else if (a.present[1] && a.values[1] == "way") m.kind = MemberKind::Way;
        current.members.emplace_back(m, a.present[2] ? a.values[2] : std::string());
      } else if (name == "tag") {
        if (current.kind == ObjectKind::None) continue;
        a.read(ev.body, {"k", "v"});
        if (a.present[0] && a.present[1]) current.tags.emplace_back(a.values[0], a.values[1]);
      }
    } else if (ev.kind == xml::EventKind::EndTag) {
      if (ev.name == "node" || ev.name == "way" || ev.name == "relation") finish_element(builder, current);
    }
  }
  // Objects still open at the end of the text are not finished.
  return std::move(builder).finish();
}

}  // namespace gorvex::drivers::osm
