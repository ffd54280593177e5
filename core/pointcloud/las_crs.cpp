#include "core/pointcloud/las_crs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "core/crs/identify.h"
#include "core/crs/wkt1_writer.h"
#include "core/geotiff/geo_tags.h"
#include "core/geotiff/geokeys.h"
#include "core/pointcloud/point_cloud.h"
#include "projection_lib/epsg/metadata.h"

namespace gorvex::pointcloud::las_crs {

namespace {

constexpr const char* kProjection = "LASF_Projection";

const Vlr* find_record(const LasHeader& h, uint16_t id) {
  for (const Vlr& v : h.vlrs) {
    if (v.user_id == kProjection && v.record_id == id) return &v;
  }
  for (const Vlr& v : h.evlrs) {
    if (v.user_id == kProjection && v.record_id == id) return &v;
  }
  return nullptr;
}

std::optional<uint32_t> vertical_code(std::string_view v) {
  size_t at = v.rfind("AUTHORITY[\"EPSG\"");
  if (at == std::string_view::npos) at = v.rfind("ID[\"EPSG\"");
  if (at == std::string_view::npos) return std::nullopt;
  const size_t comma = v.find(',', at);
  if (comma == std::string_view::npos) return std::nullopt;
  const size_t end = v.find(',', comma + 1);
  const std::string_view text = v.substr(comma + 1, end == std::string_view::npos ? std::string_view::npos : end - comma - 1);
  uint64_t code = 0;
  bool any = false;
  for (char c : text) {
    if (c < '0' || c > '9') continue;
    any = true;
    code = code * 10 + static_cast<uint64_t>(c - '0');
    if (code > UINT32_MAX) return std::nullopt;
  }
  if (!any) return std::nullopt;
  return static_cast<uint32_t>(code);
}

LasCrs from_wkt(std::string_view t) {
  LasCrs out;
  std::optional<std::string_view> v;
  for (const char* k : {"VERT_CS[", "VERTCS[", "VERTCRS["}) {
    if ((v = bracketed(t, k))) break;
  }
  if (v) {
    out.vertical_epsg = vertical_code(*v);
    const size_t q1 = v->find('"');
    const size_t q2 = q1 == std::string_view::npos ? q1 : v->find('"', q1 + 1);
    if (q2 != std::string_view::npos) out.vertical_crs = std::string(v->substr(q1 + 1, q2 - q1 - 1));
    out.vertical_wkt = std::string(*v);
  }
  std::string horizontal;
  if (t.starts_with("COMPD_CS") || t.starts_with("COMPOUNDCRS")) {
    std::optional<std::string_view> h;
    for (const char* k : {"PROJCS[", "GEOGCS[", "PROJCRS[", "GEOGCRS[", "GEODCRS["}) {
      if ((h = bracketed(t, k))) break;
    }
    if (!h) return out;
    horizontal = std::string(*h);
  } else if (v) {
    std::string s(t);
    const std::string with_comma = "," + std::string(*v);
    if (size_t at = s.find(with_comma); at != std::string::npos) s.erase(at, with_comma.size());
    if (size_t at = s.find(*v); at != std::string::npos) s.erase(at, v->size());
    horizontal = std::move(s);
  } else {
    horizontal = std::string(t);
  }
  // A lone vertical node leaves no horizontal text, and a text without a
  // single WKT node ("''" in some writers' empty records) is none either.
  if (kxbase::ascii_trim(horizontal).empty() || horizontal.find('[') == std::string::npos) return out;
  out.crs.epsg = crs::identify_epsg(horizontal);
  out.crs.wkt = std::move(horizontal);
  return out;
}

LasCrs from_geokeys(const LasHeader& h, const std::vector<uint16_t>& keys) {
  LasCrs out;
  std::optional<std::vector<double>> doubles;
  if (const Vlr* d = find_record(h, 34736)) {
    doubles.emplace(d->data.size() / 8);
    if (!doubles->empty()) std::memcpy(doubles->data(), d->data.data(), doubles->size() * 8);
  }
  std::optional<std::string> ascii;
  if (const Vlr* a = find_record(h, 34737)) {
    // Bytes as stored: the keys' offsets count them, and each key decodes
    // its own piece.
    std::string s(a->data.begin(), a->data.end());
    s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
    ascii = std::move(s);
  }
  geotiff::GeoTags tags;
  geotiff::apply_geokeys(tags, keys, doubles, ascii);
  const kxraster::CrsInfo info = tags.crs_info();
  // A registry datum under user-defined keys lives in the WKT only.
  if (info.epsg || !info.proj4 || (tags.geographic && info.wkt)) {
    out.crs = crs::SpatialRef::from_raster_crs(info);
  } else {
    out.crs.proj = info.proj4;
  }
  // VerticalCSTypeGeoKey; some writers swap it with VerticalDatumGeoKey
  // (4096 = 5103, the NAVD88 datum, and 4098 = 5703, the NAVD88 height CRS):
  // the key whose code the catalogue knows as a CRS is taken.
  std::optional<uint16_t> cs, datum;
  for (size_t i = 4; i + 3 < keys.size(); i += 4) {
    const uint16_t code = keys[i + 3];
    if (keys[i + 1] != 0 || code == 0 || code == 32767) continue;
    if (keys[i] == 4096 && !cs) cs = code;
    if (keys[i] == 4098 && !datum) datum = code;
  }
  if (cs) {
    std::optional<kxprojection::epsg::EpsgInfo> info = kxprojection::epsg::epsg_info(*cs);
    if (!info && datum) {
      if ((info = kxprojection::epsg::epsg_info(*datum))) cs = datum;
    }
    out.vertical_epsg = *cs;
    if (info) out.vertical_crs = std::string(info->name);
  }
  return out;
}

template <class T>
void append_le(std::vector<uint8_t>& out, T v) {
  uint8_t b[sizeof v];
  std::memcpy(b, &v, sizeof v);
  out.insert(out.end(), b, b + sizeof v);
}

std::string quoted(std::string_view text) { return kxbase::double_quoted(text); }

// The first quoted text after `keyword` in `text`.
std::optional<std::string> quoted_after(std::string_view text, std::string_view keyword) {
  const size_t at = text.find(keyword);
  if (at == std::string_view::npos) return std::nullopt;
  const size_t q1 = text.find('"', at);
  const size_t q2 = q1 == std::string_view::npos ? q1 : text.find('"', q1 + 1);
  if (q2 == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(q1 + 1, q2 - q1 - 1));
}

bool is_wkt1(std::string_view text) {
  const std::string_view t = kxbase::ascii_trim(text);
  for (std::string_view k : {"PROJCS[", "GEOGCS[", "GEOCCS[", "LOCAL_CS["})
    if (kxbase::ascii_istarts_with(t, k)) return true;
  return false;
}

// The vertical CRS as a node of the horizontal text's dialect: the node as
// read when it is of that dialect, else one built for its EPSG code.
std::optional<std::string> vertical_node(const Vertical& v, bool wkt1) {
  if (v.wkt && kxbase::ascii_istarts_with(*v.wkt, "VERT_CS[") == wkt1) return v.wkt;
  if (!v.epsg) return std::nullopt;
  // A code the catalogue does not know stays a GeoKey only.
  const auto info = kxprojection::epsg::epsg_info(*v.epsg);
  if (!info) return std::nullopt;
  const std::string name = v.name ? *v.name : info ? std::string(info->name) : "unknown";
  std::string unit = "metre";
  double metres = 1;
  if (info && info->unit == "US survey foot") unit = "US survey foot", metres = 0.304800609601219;
  else if (info && (info->unit == "foot" || info->unit == "ft")) unit = "foot", metres = 0.3048;
  else if (info && !info->unit.empty() && info->unit != "metre") return std::nullopt;
  std::optional<std::string> datum;
  if (v.wkt) datum = quoted_after(*v.wkt, v.wkt->starts_with("VERT_CS[") ? "VERT_DATUM[" : "VDATUM[");
  const std::string code = std::to_string(*v.epsg);
  char factor[32];
  std::snprintf(factor, sizeof factor, "%.15g", metres);
  if (wkt1)
    return "VERT_CS[" + quoted(name) + ",VERT_DATUM[" + quoted(datum.value_or("unknown")) + ",2005],UNIT[" +
           quoted(unit) + "," + factor + "],AXIS[\"Gravity-related height\",UP],AUTHORITY[\"EPSG\",\"" + code + "\"]]";
  return "VERTCRS[" + quoted(name) + ",VDATUM[" + quoted(datum.value_or("unknown")) +
         "],CS[vertical,1],AXIS[\"gravity-related height (H)\",up,LENGTHUNIT[" + quoted(unit) + "," + factor +
         "]],ID[\"EPSG\"," + code + "]]";
}

std::pair<std::vector<Vlr>, bool> wkt_record(const crs::SpatialRef& ref, const Vertical& vertical) {
  // A registry CRS as the registry's OGC text with its authority (readers
  // then name it by its code), not the catalogue's working text.
  auto wkt = ref.epsg ? crs::wkt::named_wkt(ref) : ref.to_wkt();
  if (!wkt) wkt = ref.to_wkt();
  if (!wkt) return {{}, false};
  // A compound CRS: the horizontal text and the vertical node side by side.
  const bool wkt1 = is_wkt1(*wkt);
  if (auto v = vertical_node(vertical, wkt1)) {
    const std::string name = ref.name().value_or("unnamed") + " + " +
                             vertical.name.value_or(quoted_after(*v, "[").value_or("unknown"));
    wkt = (wkt1 ? "COMPD_CS[" : "COMPOUNDCRS[") + quoted(name) + "," + *wkt + "," + *v + "]";
  }
  std::vector<uint8_t> payload(wkt->begin(), wkt->end());
  payload.push_back(0);
  std::vector<Vlr> out;
  out.push_back(Vlr::make(kProjection, 2112, "OGC WKT", std::move(payload)));
  return {std::move(out), true};
}

}  // namespace

std::optional<std::string_view> bracketed(std::string_view text, std::string_view keyword) {
  const size_t start = text.find(keyword);
  if (start == std::string_view::npos) return std::nullopt;
  int depth = 0;
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] == '[') {
      ++depth;
    } else if (text[i] == ']') {
      if (--depth == 0) return text.substr(start, i - start + 1);
    }
  }
  return std::nullopt;
}

LasCrs header_crs(const LasHeader& h) {
  std::string wkt;
  if (const Vlr* w = find_record(h, 2112)) wkt = std::string(kxbase::ascii_trim(las::c_str(w->data)));
  std::optional<std::vector<uint16_t>> keys;
  if (const Vlr* d = find_record(h, 34735); d && d->data.size() >= 8) {
    keys.emplace(d->data.size() / 2);
    std::memcpy(keys->data(), d->data.data(), keys->size() * 2);
  }
  if (!wkt.empty() && (!keys || (h.global_encoding & 16))) return from_wkt(wkt);
  if (!keys) return {};
  return from_geokeys(h, *keys);
}

Vertical vertical_of(const PointCloud& cloud) {
  return Vertical{cloud.vertical_epsg, cloud.vertical_crs, cloud.vertical_wkt};
}

std::pair<std::vector<Vlr>, bool> crs_vlrs(const crs::SpatialRef& ref, bool want_wkt, const Vertical& vertical) {
  if (ref.is_empty()) return {{}, false};
  if (want_wkt) return wkt_record(ref, vertical);
  std::vector<std::pair<uint16_t, uint16_t>> shorts{{1025, 1}};
  std::vector<std::pair<uint16_t, double>> doubles;
  std::vector<std::pair<uint16_t, std::string>> ascii;
  if (ref.epsg && *ref.epsg <= 65535) {
    const uint16_t code = static_cast<uint16_t>(*ref.epsg);
    if (ref.is_geographic()) {
      shorts.push_back({1024, 2});
      shorts.push_back({2048, code});
    } else {
      shorts.push_back({1024, 1});
      shorts.push_back({3072, code});
    }
  } else {
    const std::string citation = ref.name().value_or("unnamed");
    auto kxp = ref.to_kxp();
    if (!kxp.ok()) return wkt_record(ref, vertical);
    const bool variant_a = crs::hotine_natural_origin(ref);
    const std::string datum_name = ref.wkt ? crs::wkt::kept_esri_datum_name(*ref.wkt, kxp.value()).value_or("") : "";
    const auto geographic = ref.wkt ? geokeys::stated_geographic(*ref.wkt, kxp.value()) : std::nullopt;
    auto values = geokeys::keys_for_crs(kxp.value(), citation, variant_a, datum_name, geographic);
    if (!values) return wkt_record(ref, vertical);
    shorts.insert(shorts.end(), values->shorts.begin(), values->shorts.end());
    doubles = std::move(values->doubles);
    ascii = std::move(values->ascii);
  }
  // The vertical part of a compound CRS by its code, in its unit.
  if (vertical.epsg && *vertical.epsg <= 65535) {
    shorts.push_back({4096, static_cast<uint16_t>(*vertical.epsg)});
    const auto info = kxprojection::epsg::epsg_info(*vertical.epsg);
    const std::string_view unit = info ? info->unit : std::string_view("metre");
    shorts.push_back({4099, unit == "US survey foot" ? uint16_t{9003} : unit == "foot" ? uint16_t{9002} : uint16_t{9001}});
  }
  struct Entry {
    uint16_t key, location, count, value;
  };
  std::vector<Entry> entries;
  for (const auto& [k, v] : shorts) entries.push_back({k, 0, 1, v});
  for (size_t i = 0; i < doubles.size(); ++i) entries.push_back({doubles[i].first, 34736, 1, static_cast<uint16_t>(i)});
  std::string ascii_buffer;
  for (const auto& [k, text] : ascii) {
    const std::string t = text + "|";
    entries.push_back({k, 34737, static_cast<uint16_t>(t.size()), static_cast<uint16_t>(ascii_buffer.size())});
    ascii_buffer += t;
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  std::vector<uint8_t> dir;
  for (uint16_t v : {uint16_t{1}, uint16_t{1}, uint16_t{0}, static_cast<uint16_t>(entries.size())}) append_le(dir, v);
  for (const Entry& e : entries) {
    append_le(dir, e.key);
    append_le(dir, e.location);
    append_le(dir, e.count);
    append_le(dir, e.value);
  }
  std::vector<Vlr> out;
  out.push_back(Vlr::make(kProjection, 34735, "GeoTIFF GeoKeyDirectoryTag", std::move(dir)));
  if (!doubles.empty()) {
    std::vector<uint8_t> d;
    for (const auto& [k, v] : doubles) append_le(d, v);
    out.push_back(Vlr::make(kProjection, 34736, "GeoTIFF GeoDoubleParamsTag", std::move(d)));
  }
  if (!ascii_buffer.empty()) {
    std::vector<uint8_t> a(ascii_buffer.begin(), ascii_buffer.end());
    a.push_back(0);
    out.push_back(Vlr::make(kProjection, 34737, "GeoTIFF GeoAsciiParamsTag", std::move(a)));
  }
  // User-defined GeoKeys are lost on readers that take LAS 1.2 GeoKeys by
  // their codes alone; the WKT record beside them carries the definition.
  // So does it for a code whose text lists the grid's axes otherwise than
  // the registry, which no GeoKey can say. The GeoKeys stay the file's CRS:
  // the WKT bit is left off.
  if (!ref.epsg || crs::wkt::lists_axes_otherwise(ref, *ref.epsg)) {
    auto [wkt, wrote] = wkt_record(ref, vertical);
    for (Vlr& v : wkt) out.push_back(std::move(v));
  }
  return {std::move(out), false};
}

}  // namespace gorvex::pointcloud::las_crs
