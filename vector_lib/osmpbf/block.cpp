// HeaderBlock checks and PrimitiveBlock decoding (string table, groups of
// plain nodes, ways and relations; dense nodes in dense_nodes.cpp).
#include <algorithm>
#include <cmath>
#include <limits>

#include "vector_lib/osmpbf/decode.h"

namespace kxvector::osmpbf {

using detail::BlockFault;
using detail::Context;

namespace {

constexpr std::string_view kKnownFeatures[] = {"OsmSchema-V0.6", "DenseNodes", "LocationsOnWays"};

protozero::pbf_reader reader(std::span<const uint8_t> bytes) {
  return protozero::pbf_reader(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string_view view(const protozero::data_view& v) { return {v.data(), v.size()}; }

void extend_run(Block& b, Block::Kind kind, size_t begin, size_t end) {
  if (begin == end) return;
  if (!b.runs.empty() && b.runs.back().kind == kind && b.runs.back().end == begin) {
    b.runs.back().end = static_cast<uint32_t>(end);
  } else {
    b.runs.push_back({kind, static_cast<uint32_t>(begin), static_cast<uint32_t>(end)});
  }
}

std::vector<TagView> tags_of(const Context& cx, const std::vector<uint32_t>& keys, const std::vector<uint32_t>& vals,
                             const char* message) {
  if (keys.size() != vals.size())
    throw BlockFault{std::string(message) + " with " + std::to_string(keys.size()) + " keys but " +
                     std::to_string(vals.size()) + " values"};
  std::vector<TagView> tags;
  tags.reserve(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) tags.emplace_back(cx.string(keys[i]), cx.string(vals[i]));
  detail::normalise_tags(tags);
  return tags;
}

void decode_node(protozero::pbf_reader m, Context& cx) {
  int64_t id = 0, lat = 0, lon = 0;
  std::vector<uint32_t> keys, vals;
  while (m.next()) {
    switch (m.tag()) {
      case 1: detail::expect(m, protozero::pbf_wire_type::varint, "Node"); id = m.get_sint64(); break;
      case 2: detail::append_uint32(m, keys, "Node"); break;
      case 3: detail::append_uint32(m, vals, "Node"); break;
      case 8: detail::expect(m, protozero::pbf_wire_type::varint, "Node"); lat = m.get_sint64(); break;
      case 9: detail::expect(m, protozero::pbf_wire_type::varint, "Node"); lon = m.get_sint64(); break;
      default: m.skip(); break;
    }
  }
  Block& b = cx.block;
  const std::vector<TagView> tags = tags_of(cx, keys, vals, "Node");
  const double x = nano_coord(cx.lon_offset, cx.granularity, lon);
  const double y = nano_coord(cx.lat_offset, cx.granularity, lat);
  b.node_ids.push_back(id);
  b.node_coords.push_back({x, y, round7(x), round7(y)});
  b.node_tags.insert(b.node_tags.end(), tags.begin(), tags.end());
  b.node_tag_end.push_back(static_cast<uint32_t>(b.node_tags.size()));
}

std::vector<Tag> owned(const std::vector<TagView>& tags) {
  std::vector<Tag> out;
  out.reserve(tags.size());
  for (const auto& [k, v] : tags) out.emplace_back(std::string(k), std::string(v));
  return out;
}

void decode_way(protozero::pbf_reader m, Context& cx) {
  int64_t id = 0;
  std::vector<uint32_t> keys, vals;
  std::vector<int64_t> refs;
  while (m.next()) {
    switch (m.tag()) {
      case 1: detail::expect(m, protozero::pbf_wire_type::varint, "Way"); id = m.get_int64(); break;
      case 2: detail::append_uint32(m, keys, "Way"); break;
      case 3: detail::append_uint32(m, vals, "Way"); break;
      case 8: detail::append_sint64(m, refs, "Way"); break;
      default: m.skip(); break;  // info; lat/lon of LocationsOnWays files
    }
  }
  uint64_t ref = 0;
  for (int64_t& r : refs) r = static_cast<int64_t>(ref += static_cast<uint64_t>(r));
  Block& b = cx.block;
  b.way_tags.push_back(owned(tags_of(cx, keys, vals, "Way")));
  b.way_ids.push_back(id);
  b.way_refs.push_back(std::move(refs));
}

void decode_relation(protozero::pbf_reader m, Context& cx) {
  int64_t id = 0;
  std::vector<uint32_t> keys, vals;
  std::vector<int32_t> roles, types;
  std::vector<int64_t> memids;
  while (m.next()) {
    switch (m.tag()) {
      case 1: detail::expect(m, protozero::pbf_wire_type::varint, "Relation"); id = m.get_int64(); break;
      case 2: detail::append_uint32(m, keys, "Relation"); break;
      case 3: detail::append_uint32(m, vals, "Relation"); break;
      case 8: detail::append_int32(m, roles, "Relation"); break;
      case 9: detail::append_sint64(m, memids, "Relation"); break;
      case 10: detail::append_int32(m, types, "Relation"); break;
      default: m.skip(); break;
    }
  }
  if (roles.size() != memids.size() || types.size() != memids.size())
    throw BlockFault{"relation member arrays of unequal length (" + std::to_string(roles.size()) + " roles, " +
                     std::to_string(memids.size()) + " ids, " + std::to_string(types.size()) + " types)"};
  Relation r;
  r.id = id;
  r.tags = owned(tags_of(cx, keys, vals, "Relation"));
  r.members.reserve(memids.size());
  uint64_t ref = 0;
  for (size_t i = 0; i < memids.size(); ++i) {
    ref += static_cast<uint64_t>(memids[i]);
    Member mem;
    mem.ref = static_cast<int64_t>(ref);
    // Types beyond the three known ones count as relations, as in XML.
    mem.kind = types[i] == 0 ? MemberKind::Node : types[i] == 1 ? MemberKind::Way : MemberKind::Relation;
    r.members.emplace_back(mem, std::string(cx.string(static_cast<uint32_t>(roles[i]))));
  }
  cx.block.relations.push_back(std::move(r));
}

void decode_group(protozero::pbf_reader g, Context& cx) {
  Block& b = cx.block;
  while (g.next()) {
    const auto len = protozero::pbf_wire_type::length_delimited;
    switch (g.tag()) {
      case 1: {
        detail::expect(g, len, "PrimitiveGroup");
        const size_t before = b.node_ids.size();
        decode_node(g.get_message(), cx);
        extend_run(b, Block::Kind::Node, before, b.node_ids.size());
        break;
      }
      case 2: {
        detail::expect(g, len, "PrimitiveGroup");
        const size_t before = b.node_ids.size();
        detail::decode_dense(g.get_message(), cx);
        extend_run(b, Block::Kind::Node, before, b.node_ids.size());
        break;
      }
      case 3: {
        detail::expect(g, len, "PrimitiveGroup");
        const size_t before = b.way_ids.size();
        decode_way(g.get_message(), cx);
        extend_run(b, Block::Kind::Way, before, b.way_ids.size());
        break;
      }
      case 4: {
        detail::expect(g, len, "PrimitiveGroup");
        const size_t before = b.relations.size();
        decode_relation(g.get_message(), cx);
        extend_run(b, Block::Kind::Relation, before, b.relations.size());
        break;
      }
      default: g.skip(); break;  // changesets
    }
  }
}

}  // namespace

namespace detail {

void normalise_tags(std::vector<TagView>& tags) {
  if (tags.size() < 2) return;
  std::stable_sort(tags.begin(), tags.end(), [](const TagView& a, const TagView& b) { return a.first < b.first; });
  // Of equal keys the last one stays (a map filled in order keeps the last).
  size_t out = 0;
  for (size_t i = 0; i < tags.size(); ++i) {
    if (i + 1 < tags.size() && tags[i + 1].first == tags[i].first) continue;
    tags[out++] = tags[i];
  }
  tags.resize(out);
}

}  // namespace detail

double nano_coord(int64_t offset, int32_t granularity, int64_t n) {
  // The block's own granularity and offset are applied: taking n x 100 (the
  // default granularity, no offset) for every block would put the nodes of a
  // block written with other values at a wrong place. For default blocks the
  // result is the same product. 128-bit: granularity x n of hostile values
  // must not overflow.
  const __int128 v = static_cast<__int128>(offset) + static_cast<__int128>(granularity) * n;
  return static_cast<double>(v) * 1e-9;
}

GeoResult<void> check_header(std::span<const uint8_t> data) {
  try {
    auto h = reader(data);
    while (h.next()) {
      if (h.tag() == 4 && h.wire_type() == protozero::pbf_wire_type::length_delimited) {
        const std::string_view feature = view(h.get_view());
        if (std::find(std::begin(kKnownFeatures), std::end(kKnownFeatures), feature) == std::end(kKnownFeatures))
          return kxbase::Err(GeoError::osm_pbf("unsupported required feature \"" + std::string(feature) + "\""));
      } else {
        h.skip();
      }
    }
  } catch (const protozero::exception& e) {
    return kxbase::Err(GeoError::osm_pbf(std::string("malformed HeaderBlock: ") + e.what()));
  }
  return {};
}

GeoResult<Block> decode_block(std::vector<uint8_t> data) {
  Block b;
  b.data = std::move(data);
  Context cx{b, {}, 100, 0, 0};
  try {
    std::vector<protozero::data_view> groups;
    auto m = reader(b.data);
    while (m.next()) {
      switch (m.tag()) {
        case 1: {
          detail::expect(m, protozero::pbf_wire_type::length_delimited, "PrimitiveBlock");
          auto st = m.get_message();
          while (st.next()) {
            if (st.tag() == 1) {
              detail::expect(st, protozero::pbf_wire_type::length_delimited, "StringTable");
              cx.strings.push_back(view(st.get_view()));
            } else {
              st.skip();
            }
          }
          break;
        }
        case 2:
          detail::expect(m, protozero::pbf_wire_type::length_delimited, "PrimitiveBlock");
          groups.push_back(m.get_view());
          break;
        case 17:
          detail::expect(m, protozero::pbf_wire_type::varint, "PrimitiveBlock");
          cx.granularity = m.get_int32();
          break;
        case 19:
          detail::expect(m, protozero::pbf_wire_type::varint, "PrimitiveBlock");
          cx.lat_offset = m.get_int64();
          break;
        case 20:
          detail::expect(m, protozero::pbf_wire_type::varint, "PrimitiveBlock");
          cx.lon_offset = m.get_int64();
          break;
        default: m.skip(); break;
      }
    }
    // Granularity and offsets may follow the groups: decode once all are known.
    for (const auto& g : groups) decode_group(protozero::pbf_reader(g), cx);
  } catch (const BlockFault& f) {
    return kxbase::Err(GeoError::osm_pbf(f.text));
  } catch (const protozero::exception& e) {
    return kxbase::Err(GeoError::osm_pbf(std::string("malformed PrimitiveBlock: ") + e.what()));
  }
  return b;
}

double round7(double v) {
  const double r = std::floor(v * 10'000'000.0 + 0.5);
  int64_t i;
  if (std::isnan(r)) i = 0;
  else if (r >= 9223372036854775808.0) i = std::numeric_limits<int64_t>::max();
  else if (r < -9223372036854775808.0) i = std::numeric_limits<int64_t>::min();
  else i = static_cast<int64_t>(r);
  return static_cast<double>(i) / 10'000'000.0;
}

}  // namespace kxvector::osmpbf
