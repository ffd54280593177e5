#include "core/stac/grouping.h"

#include <cmath>
#include <limits>

#include "core/crs/identify.h"
#include "core/drivers/vector/projjson/projjson.h"

namespace gorvex::stac {

namespace {

// The projection extension's schema URIs begin with this (45 bytes).
constexpr std::string_view kProjectionSchema = "https://stac-extensions.github.io/projection/";

bool declares_projection(const Json& item) {
  const Json& ext = member(item, "stac_extensions");
  if (!ext.is_array()) return false;
  for (const Json& e : ext) {
    if (!e.is_string()) continue;
    const std::string& s = e.get_ref<const std::string&>();
    if (s == "proj" || s.starts_with(kProjectionSchema)) return true;
  }
  return false;
}

bool string_in(const Json& v, std::initializer_list<std::string_view> set) {
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  for (std::string_view x : set)
    if (s == x) return true;
  return false;
}

bool has_role(const Json& roles, std::initializer_list<std::string_view> set) {
  if (!roles.is_array()) return false;
  for (const Json& r : roles)
    if (string_in(r, set)) return true;
  return false;
}

std::vector<double> numbers(const Json& v) {
  std::vector<double> out;
  if (!v.is_array()) return out;
  for (const Json& e : v)
    if (e.is_number()) out.push_back(e.get<double>());
  return out;
}

// Truncation toward zero; NaN gives 0, anything past the signed range its
// largest value, negatives 0 (sizes below 1 are refused afterwards).
uint64_t to_count(double v) {
  if (std::isnan(v) || v < 1.0) return 0;
  if (v >= 9223372036854775807.0) return 9223372036854775807ull;
  return static_cast<uint64_t>(v);
}

std::string compact(const Json& v) { return v.dump(); }

}  // namespace

Groups group_assets(const Items& items, const Filters& filters) {
  Groups out;
  std::optional<std::string> crs_filter;
  if (filters.crs) crs_filter = sanitize_crs(*filters.crs);
  for (const ItemEntry& entry : items) {
    const Json& item = entry.item;
    if (!declares_projection(item)) continue;
    const Json& props = member(item, "properties");
    const Json& assets = member(item, "assets");
    if (!props.is_object() || !assets.is_object()) continue;
    const Json& coll = member(item, "collection");
    const std::string collection =
        coll.is_string() ? coll.get<std::string>() : (coll.is_null() ? std::string() : compact(coll));
    if (filters.collection && *filters.collection != collection) continue;
    // An item of a time range has a null "datetime": it is dated by the
    // range's start, as STAC readers date it.
    const Json& dt = member(props, "datetime");
    const Json& start = member(props, "start_datetime");
    std::string datetime = dt.is_string() ? dt.get<std::string>() : std::string();
    if (datetime.empty() && start.is_string()) datetime = start.get<std::string>();
    for (auto it = assets.begin(); it != assets.end(); ++it) {
      const std::string& key = it.key();
      const Json& asset = it.value();
      if (filters.asset && *filters.asset != key) continue;
      if (string_in(member(asset, "type"), {"text/plain", "application/xml", "application/json"})) continue;
      if (has_role(member(asset, "roles"), {"info", "metadata", "thumbnail"})) continue;
      const Json& href = member(asset, "href");
      if (!href.is_string() || href.get_ref<const std::string&>().empty()) continue;
      // proj: fields of the asset, else of the item's properties.
      auto proj = [&](std::string_view k) -> const Json& {
        if (asset.is_object() && asset.contains(k)) return asset.at(std::string(k));
        return member(props, k);
      };
      std::string crs;
      if (const Json& code = proj("proj:code"); code.is_string()) crs = code.get<std::string>();
      else if (const Json& epsg = proj("proj:epsg"); !epsg.is_null()) crs = "EPSG:" + compact(epsg);
      else if (const Json& wkt = proj("proj:wkt2"); wkt.is_string()) crs = wkt.get<std::string>();
      else if (const Json& pj = proj("proj:projjson"); pj.is_object()) crs = compact(pj);
      else continue;
      if (crs_filter && sanitize_crs(crs) != *crs_filter) continue;
      const std::vector<double> bbox = numbers(proj("proj:bbox"));
      const std::vector<double> shape = numbers(proj("proj:shape"));
      const std::vector<double> t = numbers(proj("proj:transform"));
      const bool has_bbox = bbox.size() == 4, has_shape = shape.size() == 2;
      const bool has_t = t.size() == 6 || t.size() == 9;
      if (has_t) {
        const bool north_up = t[0] > 0 && t[1] == 0 && t[3] == 0 && t[4] < 0 &&
                              (t.size() == 6 || (t[6] == 0 && t[7] == 0 && t[8] == 1));
        if (!north_up) continue;
      }
      AssetItem a;
      a.href = resolve_href(entry.base, href.get_ref<const std::string&>());
      a.base = entry.base;
      a.datetime = datetime;
      if (has_bbox && has_shape) {
        a.width = to_count(shape[1]);
        a.height = to_count(shape[0]);
        a.min_x = bbox[0], a.min_y = bbox[1], a.max_x = bbox[2], a.max_y = bbox[3];
      } else if (has_shape && has_t) {
        a.width = to_count(shape[1]);
        a.height = to_count(shape[0]);
        a.min_x = t[2];
        a.max_y = t[5];
        a.max_x = static_cast<double>(a.width) * t[0] + t[2];
        a.min_y = static_cast<double>(a.height) * t[4] + t[5];
      } else if (has_bbox && has_t) {
        if (bbox[0] != t[2] || bbox[3] != t[5]) continue;
        a.width = to_count((bbox[2] - bbox[0]) / t[0]);
        a.height = to_count((bbox[3] - bbox[1]) / -t[4]);
        a.min_x = bbox[0], a.min_y = bbox[1], a.max_x = bbox[2], a.max_y = bbox[3];
      } else {
        continue;
      }
      if (a.width < 1 || a.height < 1) continue;
      auto& groups = out[collection];
      auto found = groups.find(key);
      if (found == groups.end()) {
        AssetGroup g;
        const Json& b = member(asset, "bands");
        g.bands = b.is_array() ? b : member(asset, "eo:bands");
        found = groups.emplace(key, std::move(g)).first;
      }
      found->second.by_crs[crs].push_back(std::move(a));
    }
  }
  return out;
}

size_t mosaic_count(const Groups& groups) {
  size_t n = 0;
  for (const auto& [c, keys] : groups)
    for (const auto& [k, g] : keys) n += g.by_crs.size();
  return n;
}

crs::SpatialRef crs_of(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && text[first] == '{') {
    try {
      const Json v = Json::parse(text.begin(), text.end());
      if (const auto code = drivers::projjson::epsg(v)) {
        if (auto ref = crs::SpatialRef::from_epsg(*code); ref.ok()) return std::move(ref).value();
      }
      if (auto wkt = drivers::projjson::to_wkt1(v)) {
        crs::SpatialRef r;
        r.epsg = crs::identify_epsg(*wkt);
        r.wkt = std::move(*wkt);
        return r;
      }
    } catch (const std::exception&) {
      // not JSON: read as any other text below
    }
  }
  auto ref = crs::SpatialRef::parse(text);
  if (!ref.ok()) return crs::SpatialRef{};
  return std::move(ref).value();
}

std::string sanitize_crs(std::string_view text) {
  std::string out;
  bool prev_alnum = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    const bool first = i == 0;
    if (alnum) {
      out += static_cast<char>(c);
    } else {
      // A multi-byte character is one character: skip its continuation bytes.
      if (c >= 0xC0)
        while (i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) ++i;
      if (prev_alnum || first) out += '_';
    }
    prev_alnum = alnum;
  }
  if (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

}  // namespace gorvex::stac
