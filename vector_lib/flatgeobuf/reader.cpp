#include <algorithm>
#include <cstring>
#include <cstdio>
#include <limits>
#include <string>

#include "base/thread_pool.h"
#include "vector_lib/crs_services.h"
#include "vector_lib/curve.h"
#include "vector_lib/flatgeobuf/flatgeobuf.h"
#include "vector_lib/flatgeobuf/packed_rtree.h"
#include "vector_lib/flatgeobuf/probes.h"
#include "vector_lib/flatgeobuf/strategies.h"

namespace kxvector::flatgeobuf {
namespace {

constexpr uint64_t kResyncBudget = 512;
// The searches that start a scan at every byte (the full scan, the aligned
// passes and the legacy-compatible pass) may take at most this many steps in
// all: started from every byte of a large index they would otherwise take
// time quadratic in the file size. Past it they stop with what they found.
constexpr uint64_t kSearchSteps = uint64_t(1) << 24;
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

GeoError bad(std::string text) { return GeoError::not_flatgeobuf(std::move(text)); }

uint64_t sat_add(uint64_t a, uint64_t b) { return a > kMax - b ? kMax : a + b; }
uint64_t sat_mul(uint64_t a, uint64_t b) { return b != 0 && a > kMax / b ? kMax : a * b; }

// Where the records start after an index over `count` items: the header's
// end when the node size describes no tree, else past the nodes (saturating).
uint64_t after_index(uint64_t header_end, uint64_t count, uint16_t node_size) {
  if (node_size < 2) return header_end;
  const std::optional<uint64_t> nodes = tree_node_count(count, node_size);
  return sat_add(header_end, sat_mul(nodes.value_or(kMax), kNodeItemBytes));
}

void telemetry(const std::string& line) {
  if (!telemetry_enabled()) return;
  const std::string text = line + "\n";
  std::fputs(text.c_str(), stderr);
}

// The error of feature `fid` whose geometry does not decode: a malformed
// geometry names the feature; an unsupported kind stays as it is.
GeoError geometry_error(GeoError e, uint64_t fid) {
  if (e.kind() == GeoError::Kind::InvalidFgbFeature) return GeoError::invalid_fgb_feature(fid, e.message());
  return e;
}

// One feature from a located Feature table. A geometry that does not decode
// is kept in `error` (when none is there yet) and the feature has none: the
// run that holds it fails with that error if it is the one chosen.
Feature feature_of(const fb::Feature& f, const std::vector<FgbColumn>& columns, uint8_t header_type, uint64_t fid,
                   std::optional<GeoError>& error) {
  Feature out;
  out.fid = fid;
  if (const fb::Geometry* g = f.geometry()) {
    GeoResult<std::optional<Geometry>> geom = decode_geom_standard(*g, header_type);
    if (geom.ok()) out.geometry = std::move(geom).value();
    else if (!error) error = geometry_error(std::move(geom).error(), fid);
  }
  if (const auto* props = f.properties())
    out.attributes = decode_props(std::span<const uint8_t>(props->data(), props->size()), columns);
  else
    out.attributes.assign(columns.size(), FieldValue());
  return out;
}

std::optional<FeatureRecord> try_slice(std::span<const uint8_t> s) {
  if (const fb::Feature* f = feature_root(s, 0)) return FeatureRecord{f, s.size()};
  if (const fb::Feature* f = feature_root(s, 1))
    return FeatureRecord{f, std::min<uint64_t>(s.size(), uint64_t(read_u32(s.data())) + 4)};
  return std::nullopt;
}

std::optional<FeatureRecord> try_with_skips(std::span<const uint8_t> s) {
  if (auto r = try_slice(s)) return r;
  for (uint64_t skip : {4, 8, 12, 16}) {
    if (s.size() <= skip) break;
    if (auto r = try_slice(s.subspan(skip))) {
      r->consumed = sat_add(r->consumed, skip);
      return r;
    }
  }
  return std::nullopt;
}

// Decodes the records at the given (body start, length) spans on the worker
// pool; none when any body holds no Feature table. The first geometry that
// does not decode (in record order) is left in `error`.
std::optional<std::vector<Feature>> decode_records(std::span<const uint8_t> bytes,
                                                   const std::vector<std::pair<uint64_t, uint32_t>>& spans,
                                                   const std::vector<FgbColumn>& columns, uint8_t header_type,
                                                   std::optional<GeoError>& error) {
  std::vector<Feature> features(spans.size());
  constexpr size_t kChunk = 4096;
  const size_t chunks = (spans.size() + kChunk - 1) / kChunk;
  std::vector<char> ok(chunks, 1);
  std::vector<std::optional<GeoError>> errors(chunks);
  auto work = [&](size_t c) {
    const size_t end = std::min(spans.size(), (c + 1) * kChunk);
    for (size_t i = c * kChunk; i < end; ++i) {
      const auto [b, len] = spans[i];
      const auto body = bytes.subspan(b, len);
      const auto longer = bytes.subspan(b, std::min<uint64_t>(bytes.size() - b, uint64_t(len) + 16));
      std::optional<FeatureRecord> rec = parse_feature_record_compat(body, longer);
      if (!rec) {
        ok[c] = 0;
        return;
      }
      features[i] = feature_of(*rec->feature, columns, header_type, i, errors[c]);
    }
  };
  if (chunks <= 1) {
    for (size_t c = 0; c < chunks; ++c) work(c);
  } else {
    kxbase::global_pool().parallel_for(chunks, work);
  }
  if (std::find(ok.begin(), ok.end(), 0) != ok.end()) return std::nullopt;
  for (auto& e : errors)
    if (e) {
      error = std::move(e);
      break;
    }
  return features;
}

std::string byte_list(std::span<const uint8_t> bytes) {
  std::string out = "[";
  for (size_t i = 0; i < std::min<size_t>(8, bytes.size()); ++i) {
    if (i) out += ", ";
    out += std::to_string(bytes[i]);
  }
  return out + "]";
}

// Legacy records from `start` as the legacy-compatible pass reads them: the
// first record that does not decode ends the attempt. The features, when
// exactly `expected` were read.
std::optional<std::vector<Feature>> legacy_attempt(std::span<const uint8_t> bytes, uint64_t start, uint64_t expected,
                                                   bool has_z, const std::vector<FgbColumn>& columns,
                                                   uint64_t& steps) {
  std::vector<Feature> out;
  uint64_t p = start;
  const uint64_t n = bytes.size();
  while (out.size() < expected && p + 4 <= n) {
    if (steps == 0) return std::nullopt;
    --steps;
    const uint64_t r = read_u32(bytes.data() + p);
    if (r == 0 || r > n - p - 4 || r < 4) break;
    const uint64_t g = read_u32(bytes.data() + p + 4);
    if (g == 0 || g > r - 4) break;
    GeoResult<std::optional<Geometry>> geom = decode_geom(bytes.subspan(p + 8, g), has_z);
    if (!geom.ok()) break;
    Feature f;
    f.fid = out.size();
    f.geometry = std::move(geom).value();
    f.attributes = decode_props(bytes.subspan(p + 8 + g, r - 4 - g), columns);
    out.push_back(std::move(f));
    p += 4 + r;
  }
  if (out.size() != expected) return std::nullopt;
  return out;
}

GeoResult<Layer> from_bytes_standard(std::span<const uint8_t> bytes, uint64_t header_len, const fb::Header& header,
                                     uint64_t expected) {
  Layer layer;
  const std::vector<FgbColumn> columns = layer_from_header(header, layer);
  const uint8_t header_type = static_cast<uint8_t>(header.geometry_type());
  const uint64_t n = bytes.size();
  const uint64_t e = 12 + header_len;
  const uint16_t node_size = header.index_node_size();
  const bool indexed = node_size != 0;

  // A file that ends with its header and declares no feature is an empty
  // layer (what the writer makes of a layer without features).
  if (e == n && header.features_count() == 0) return layer;

  std::vector<uint64_t> candidates;
  if (indexed && expected > 0) {
    const uint64_t start = after_index(e, expected, node_size);
    if (start > n) return kxbase::Err(bad("index extends beyond EOF"));
    candidates.push_back(start);
  }
  candidates.push_back(e);

  std::optional<FeatureRun> best;
  uint64_t attempts = 0, successes = 0;
  auto consider = [&](std::optional<FeatureRun> run) {
    ++attempts;
    if (!run) return false;
    ++successes;
    if (!best || run->features.size() > best->features.size() ||
        (run->features.size() == best->features.size() && run->end > best->end))
      best = std::move(run);
    return true;
  };
  for (uint64_t c : candidates)
    if (consider(scan_feature_run(bytes, columns, header_type, expected, c)) && expected > 0) break;

  uint64_t steps = kSearchSteps;
  if ((!best || indexed) && n >= 8 && e <= n - 8) {
    for (uint64_t pos = e; pos <= n - 8 && steps > 0; ++pos)
      if (consider(scan_feature_run(bytes, columns, header_type, expected, pos, &steps)) && expected > 0) break;
  }

  if (!best && indexed && expected > 0 && n >= 4) {
    const uint64_t p0 = std::min<uint64_t>(header_len, n - 4);
    for (uint64_t k = 0; k < 4 && !best; ++k) {
      for (uint64_t pos = p0 + k; pos <= n - 4 && steps > 0; pos += 4)
        if (consider(scan_feature_run(bytes, columns, header_type, expected, pos, &steps))) break;
    }
  }

  if (!best && indexed && expected > 0 && n >= 4 && e < n - 4) {
    for (uint64_t pos = e; pos <= n - 4 && steps > 0; ++pos) {
      std::optional<std::vector<Feature>> got = legacy_attempt(bytes, pos, expected, header.has_z(), columns, steps);
      if (!got) continue;
      telemetry("flatgeobuf standard parse: indexed-legacy-compat expected_count=" + std::to_string(expected) +
                " parsed_count=" + std::to_string(got->size()));
      for (Feature& f : *got) layer.push(std::move(f));
      return layer;
    }
  }

  if (!best) {
    telemetry(std::string("flatgeobuf standard parse: indexed=") + (indexed ? "true" : "false") +
              " expected_count=" + std::to_string(expected) + " attempts=" + std::to_string(attempts) +
              " successes=" + std::to_string(successes) + " result=no-candidates");
    return kxbase::Err(bad("failed to decode FlatGeobuf feature records"));
  }
  if (best->error) return kxbase::Err(std::move(*best->error));
  for (Feature& f : best->features) layer.push(std::move(f));
  return layer;
}

GeoResult<Layer> legacy_parse(std::span<const uint8_t> bytes, uint64_t header_len, std::optional<uint64_t> expected) {
  const FgbHeader header = parse_legacy_header(bytes, header_len);
  Layer layer("layer");
  if (header.geometry_type >= 1 && header.geometry_type <= 7)
    layer.geometry_type = static_cast<GeometryType>(header.geometry_type - 1);
  else
    layer.geometry_type = geometry::linearized_kind(header.geometry_type);
  if (header.epsg) {
    layer.set_crs_epsg(*header.epsg);
    if (std::optional<std::string> wkt = crs_services::ogc_wkt_from_epsg(*header.epsg)) layer.set_crs_wkt(std::move(wkt));
  }
  for (const FgbColumn& c : header.columns) {
    FieldDef def(c.name, field_type_of(c.column_type));
    def.width = static_cast<uint64_t>(static_cast<int64_t>(c.width));
    // A negative stored width means none.
    if (c.width < 0) def.width = 0;
    layer.add_field(std::move(def));
  }
  const uint64_t n = bytes.size();
  const uint64_t e = 12 + header_len;
  uint64_t p = e;
  uint64_t position = 0;
  while (p + 4 <= n) {
    const uint64_t r = read_u32(bytes.data() + p);
    if (r == 0 || r > n - p - 4) break;
    const uint64_t fid = position++;
    const uint64_t next = p + 4 + r;
    if (r >= 4) {
      const uint64_t g = read_u32(bytes.data() + p + 4);
      if (g <= r - 4) {
        Feature f;
        f.fid = fid;
        if (g > 0) {
          GeoResult<std::optional<Geometry>> geom = decode_geom(bytes.subspan(p + 8, g), header.has_z);
          if (!geom.ok()) return kxbase::Err(geometry_error(std::move(geom).error(), fid));
          f.geometry = std::move(geom).value();
        }
        f.attributes = decode_props(bytes.subspan(p + 8 + g, r - 4 - g), header.columns);
        layer.push(std::move(f));
      }
    }
    p = next;
  }
  const uint64_t got = layer.features.size();
  if (expected && *expected != 0 && *expected != got)
    return kxbase::Err(bad("legacy FlatGeobuf parse produced " + std::to_string(got) + " features but header declares " +
                           std::to_string(*expected)));
  if (n > e && got == 0)
    return kxbase::Err(bad("standard FlatGeobuf parse failed and legacy fallback yielded zero features"));
  return layer;
}

}  // namespace

std::optional<FeatureRecord> parse_feature_record_compat(std::span<const uint8_t> body,
                                                         std::span<const uint8_t> longer) {
  // A record found by resynchronising can start at any byte, but tables are
  // read in place only at 4-byte aligned addresses: such a record is parsed
  // from an aligned copy, which stays valid until this thread's next call.
  if (reinterpret_cast<uintptr_t>(body.data()) % 4 != 0) {
    thread_local std::vector<uint8_t> scratch;
    constexpr size_t kPad = 8;  // the verifier's base may lie a few bytes before the record
    scratch.assign(kPad + longer.size(), 0);
    std::memcpy(scratch.data() + kPad, longer.data(), longer.size());
    body = {scratch.data() + kPad, body.size()};
    longer = {scratch.data() + kPad, longer.size()};
  }
  if (auto r = try_with_skips(body)) return r;
  if (longer.size() > body.size()) return try_with_skips(longer);
  return std::nullopt;
}

std::optional<FeatureRun> scan_feature_run(std::span<const uint8_t> bytes, const std::vector<FgbColumn>& columns,
                                           uint8_t header_type, uint64_t expected, uint64_t start, uint64_t* steps) {
  const uint64_t n = bytes.size();
  if (start > n || n - start < 4) return std::nullopt;
  uint64_t p = start, budget = kResyncBudget;
  FeatureRun run;
  // One resync step; false when the run ends.
  auto resync = [&]() {
    if (budget == 0) return false;
    --budget;
    ++p;
    return p + 4 <= n;
  };
  for (;;) {
    if (steps) {
      if (*steps == 0) return std::nullopt;
      --*steps;
    }
    // The record length, possibly after up to 7 zero bytes.
    std::optional<uint64_t> skip;
    uint32_t len = 0;
    for (uint64_t m = 0; m < 8; ++m) {
      if (p + m + 4 > n) break;
      if (m > 0 && bytes[p + m - 1] != 0) break;
      const uint32_t l = read_u32(bytes.data() + p + m);
      if (l != 0 && p + m + 4 + l <= n) {
        skip = m;
        len = l;
        break;
      }
    }
    if (!skip) {
      if (!resync()) break;
      continue;
    }
    const uint64_t b = p + *skip + 4;
    std::optional<FeatureRecord> rec =
        parse_feature_record_compat(bytes.subspan(b, len), bytes.subspan(b, std::min<uint64_t>(n - b, uint64_t(len) + 16)));
    if (!rec) {
      if (budget == 0) return std::nullopt;
      if (!resync()) break;
      continue;
    }
    const fb::Feature& f = *rec->feature;
    const bool has_props = f.properties() && f.properties()->size() > 0;
    if (!f.geometry() && !has_props) {
      if (!resync()) break;
      continue;
    }
    run.features.push_back(feature_of(f, columns, header_type, run.features.size(), run.error));
    budget = kResyncBudget;
    p = b + std::min<uint64_t>(n - b, std::max<uint64_t>(len, rec->consumed));
    if (expected > 0 && run.features.size() == expected) break;
    if (p + 4 > n) break;
  }
  if (run.features.empty()) return std::nullopt;
  if (expected > 0 && run.features.size() != expected) return std::nullopt;
  run.end = p;
  return run;
}

GeoResult<Layer> from_bytes(std::span<const uint8_t> bytes) {
  return from_bytes_with_expected_count(bytes, std::nullopt);
}

GeoResult<Layer> from_bytes_with_expected_count(std::span<const uint8_t> bytes, std::optional<uint64_t> expected) {
  if (bytes.size() < 12 || !magic_ok(bytes)) return kxbase::Err(bad("bad magic " + byte_list(bytes)));
  const std::optional<uint64_t> h = header_length(bytes);
  if (!h) return kxbase::Err(bad("header extends beyond EOF"));
  const uint64_t want = expected.value_or(0);
  for (int variant : {0, 1}) {
    if (const fb::Header* header = header_root(bytes, *h, variant)) {
      GeoResult<Layer> layer = from_bytes_standard(bytes, *h, *header, want);
      if (layer.ok()) return layer;
      // The records were found but a geometry in them cannot be read: that
      // is the answer, not a reason to try other layouts.
      const GeoError::Kind kind = layer.error().kind();
      if (kind == GeoError::Kind::InvalidFgbFeature || kind == GeoError::Kind::NotImplemented) return layer;
    }
  }
  if (*h <= 8) return kxbase::Err(bad("header too short"));
  return legacy_parse(bytes, *h, expected);
}

GeoResult<Layer> from_bytes_indexed_exact(std::span<const uint8_t> bytes, uint64_t expected) {
  if (expected == 0) return kxbase::Err(bad("indexed parse needs a known feature count"));
  if (bytes.size() < 12 || !magic_ok(bytes)) return kxbase::Err(bad("bad magic"));
  const std::optional<uint64_t> h = header_length(bytes);
  if (!h) return kxbase::Err(bad("header extends beyond EOF"));
  const fb::Header* header = find_header_root(bytes, *h);
  if (!header) return kxbase::Err(bad("invalid FlatGeobuf header"));
  Layer layer;
  const std::vector<FgbColumn> columns = layer_from_header(*header, layer);
  const uint8_t header_type = static_cast<uint8_t>(header->geometry_type());
  const uint64_t n = bytes.size();
  const uint64_t e = 12 + *h;
  const uint64_t s = after_index(e, expected, header->index_node_size());

  // The first geometry of the decoded records that cannot be read.
  std::optional<GeoError> error;
  // Each attempt first walks the record lengths (cheap, in order), then
  // decodes the bodies on the worker pool; a body without a Feature table
  // fails the attempt as the first undecodable record would.
  auto attempt = [&](uint64_t p) -> std::optional<std::vector<Feature>> {
    std::vector<std::pair<uint64_t, uint32_t>> spans;
    // Every record takes at least 4 bytes: a count the rest of the file
    // cannot hold fails before anything is reserved for it.
    if (p > n || expected > (n - p) / 4) return std::nullopt;
    spans.reserve(expected);
    while (spans.size() < expected && p + 4 <= n) {
      const uint32_t len = read_u32(bytes.data() + p);
      if (len == 0 || uint64_t(len) > n - p - 4) return std::nullopt;
      spans.emplace_back(p + 4, len);
      p += 4 + uint64_t(len);
    }
    if (spans.size() != expected) return std::nullopt;
    return decode_records(bytes, spans, columns, header_type, error);
  };

  std::optional<std::vector<Feature>> got = attempt(s);
  if (!got) {
    const uint64_t limit = std::min<uint64_t>(n >= 4 ? n - 4 : 0, sat_add(s, 1024));
    for (uint64_t p = e; p <= limit && !got; p += 4) got = attempt(p);
  }
  if (!got) return kxbase::Err(bad("unable to decode indexed FlatGeobuf feature stream"));
  if (error) return kxbase::Err(std::move(*error));
  layer.features = std::move(*got);
  return layer;
}

}  // namespace kxvector::flatgeobuf
