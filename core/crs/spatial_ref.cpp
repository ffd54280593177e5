#include "core/crs/spatial_ref.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <memory>

#include "base/number_format.h"
#include "base/text.h"
#include "base/utf8.h"
#include "base/white_space.h"
#include "core/crs/def.h"
#include "core/crs/def_new.h"
#include "core/crs/epsg.h"
#include "core/crs/identify.h"
#include "core/crs/params.h"
#include "core/crs/wkt1.h"
#include "core/crs/wkt1_writer.h"
#include "core/crs/wkt2.h"
#include "core/drivers/common/crs_text.h"
#include "core/drivers/vector/projjson/projjson.h"
#include "projection_lib/epsg/esri_wkt.h"
#include "projection_lib/epsg/known_codes.h"
#include "projection_lib/epsg/metadata.h"
#include "projection_lib/epsg/ogc_wkt.h"
#include "projection_lib/epsg/references.h"
#include "projection_lib/proj_string/parser.h"

namespace gorvex::crs {

namespace {

// Nesting deeper than this is no CRS object; the JSON reader recurses, so the
// text is checked before it is handed over.
constexpr int kMaxJsonDepth = 64;

// The code a reader found beside a CRS, unless EPSG never assigned it.
std::optional<uint32_t> assigned(std::optional<uint32_t> code) {
  if (code && !kxprojection::epsg::defined_by_epsg(*code)) return std::nullopt;
  return code;
}

bool is_crs84_alias(std::string_view trimmed) {
  const std::string up = kxbase::ascii_upper(trimmed);
  static constexpr std::array<std::string_view, 5> kAliases = {"WGS84", "CRS84", "WGS 84", "OGC:CRS84",
                                                               "URN:OGC:DEF:CRS:OGC:1.3:CRS84"};
  for (std::string_view a : kAliases)
    if (up == a) return true;
  constexpr std::string_view kUrlEnd = "/OGC/1.3/CRS84";
  return up.size() >= 14 && std::string_view(up).ends_with(kUrlEnd);
}

// Does the JSON text stay within kMaxJsonDepth levels of objects and arrays?
bool json_depth_ok(std::string_view text) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '{' || c == '[') {
      if (++depth > kMaxJsonDepth) return false;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return true;
}

// " +key=value" of a PROJ parameter.
std::string proj_param(std::string_view key, double value) {
  return " +" + std::string(key) + "=" + kxbase::format_shortest(value);
}

// The datum part of a PROJ string ("+ellps=... +towgs84=..."), without the
// method, of a geographic CRS text; none when it has no PROJ form here.
std::optional<std::string> datum_part(std::string_view geographic_wkt) {
  size_t pos = 0;
  const std::optional<wkt1::Node> node = wkt1::node(geographic_wkt, pos);
  if (!node) return std::nullopt;
  const std::optional<wkt1::Converted> converted = wkt2::any_to_proj(*node);
  if (!converted) return std::nullopt;
  const Params params = Params::parse(converted->proj);
  std::string out;
  for (const Params::Entry& e : params.entries()) {
    if (e.key == "proj" || e.key == "no_defs" || e.key == "type") continue;
    out += " +" + e.key;
    if (e.value) out += "=" + *e.value;
  }
  return out;
}

// The method name PROJ gives an ob_tran conversion ("PROJ ob_tran
// o_proj=longlat"), as PROJ string words ("+proj=ob_tran +o_proj=longlat").
std::optional<std::string> ob_tran_method(std::string_view name) {
  constexpr std::string_view kPrefix = "PROJ ob_tran ";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  std::string out = "+proj=ob_tran";
  for (std::string_view rest = name.substr(kPrefix.size()); !rest.empty();) {
    const size_t space = rest.find(' ');
    const std::string_view word = rest.substr(0, space);
    if (!word.empty()) out += " +" + std::string(word);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  }
  return out;
}

// The PROJ string of a WKT2 text whose conversion is PROJ's ob_tran (a
// rotated pole, METHOD["PROJ ob_tran o_proj=..."], which is how PROJ writes
// it): the method's parameters over the base CRS's datum. None for any
// other text.
std::optional<std::string> ob_tran_wkt_string(std::string_view trimmed) {
  if (trimmed.find("METHOD[\"PROJ ob_tran ") == std::string_view::npos) return std::nullopt;
  size_t pos = 0;
  const std::optional<wkt1::Node> top = wkt1::node(trimmed, pos);
  if (!top) return std::nullopt;
  const wkt1::Node* conversion = top->child("DERIVINGCONVERSION");
  if (!conversion) conversion = top->child("CONVERSION");
  const wkt1::Node* method = conversion ? conversion->child("METHOD") : nullptr;
  if (!method || method->args.empty() || method->args[0].kind != wkt1::Arg::Kind::Quoted) return std::nullopt;
  std::optional<std::string> out = ob_tran_method(method->args[0].text);
  if (!out) return std::nullopt;
  for (const wkt1::Node* p : conversion->children("PARAMETER")) {
    if (p->args.empty() || p->args[0].kind != wkt1::Arg::Kind::Quoted) return std::nullopt;
    std::optional<double> value = p->num(1);
    if (!value) return std::nullopt;
    // PROJ's parameters in degrees and metres; another unit is converted.
    if (const wkt1::Node* unit = p->child("ANGLEUNIT")) {
      if (auto f = unit->num(1)) *value *= *f / kDegToRad;
    } else if (const wkt1::Node* length = p->child("LENGTHUNIT")) {
      if (auto f = length->num(1)) *value *= *f;
    }
    *out += proj_param(p->args[0].text, *value);
  }
  // A projected grid's unit, from its first axis.
  if (kxbase::ascii_iequals(top->keyword, "PROJCRS") || kxbase::ascii_iequals(top->keyword, "PROJECTEDCRS")) {
    if (const wkt1::Node* axis = top->child("AXIS"); axis && axis->child("LENGTHUNIT")) {
      const std::optional<double> f = axis->child("LENGTHUNIT")->num(1);
      if (f && *f != 1.0) *out += proj_param("to_meter", *f);
    } else if (const wkt1::Node* cs_unit = top->child("LENGTHUNIT")) {
      const std::optional<double> f = cs_unit->num(1);
      if (f && *f != 1.0) *out += proj_param("to_meter", *f);
    }
  }
  const std::string upper = kxbase::ascii_upper(trimmed);
  for (std::string_view key : {"BASEGEOGCRS[", "BASEGEODCRS["}) {
    const size_t at = upper.find(key);
    if (at == std::string::npos) continue;
    size_t end = at;
    if (!wkt1::node(trimmed, end)) return std::nullopt;
    const std::optional<std::string> datum =
        datum_part("GEOGCRS" + std::string(trimmed.substr(at + key.size() - 1, end - at - key.size() + 1)));
    if (!datum) return std::nullopt;
    return *out + *datum;
  }
  return std::nullopt;
}

// The same for a PROJJSON object of PROJ's ob_tran conversion.
std::optional<std::string> ob_tran_json_string(const drivers::projjson::Json& json) {
  auto conversion = json.find("conversion");
  auto base = json.find("base_crs");
  if (conversion == json.end() || !conversion->is_object() || base == json.end() || !base->is_object())
    return std::nullopt;
  auto method = conversion->find("method");
  if (method == conversion->end() || !method->is_object() || !method->contains("name") ||
      !(*method)["name"].is_string())
    return std::nullopt;
  std::optional<std::string> out = ob_tran_method((*method)["name"].get<std::string>());
  if (!out) return std::nullopt;
  if (auto params = conversion->find("parameters"); params != conversion->end() && params->is_array()) {
    for (const auto& p : *params) {
      if (!p.is_object() || !p.contains("name") || !p["name"].is_string() || !p.contains("value") ||
          !p["value"].is_number())
        return std::nullopt;
      double value = p["value"].get<double>();
      if (p.contains("unit") && p["unit"].is_object() && p["unit"].contains("conversion_factor") &&
          p["unit"]["conversion_factor"].is_number()) {
        const double f = p["unit"]["conversion_factor"].get<double>();
        value *= p["unit"].value("type", "") == "AngularUnit" ? f / kDegToRad : f;
      }
      *out += proj_param(p["name"].get<std::string>(), value);
    }
  }
  const std::optional<std::string> base_wkt = drivers::projjson::to_wkt1(*base);
  if (!base_wkt) return std::nullopt;
  const std::optional<std::string> datum = datum_part(*base_wkt);
  if (!datum) return std::nullopt;
  return *out + *datum;
}

// A PROJJSON object: its WKT1 (within the codec's subset) with the code it
// declares, else the code alone, else its WKT2; none when it gives none.
std::optional<Result<SpatialRef>> from_projjson(std::string_view trimmed) {
  if (!json_depth_ok(trimmed)) return std::nullopt;
  drivers::projjson::Json json = drivers::projjson::Json::parse(trimmed, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  // A CRS whose PROJ string (kept in the remarks, as PROJ writes it) states
  // more than its members: the string is the CRS.
  if (auto remarks = json.find("remarks"); remarks != json.end() && remarks->is_string()) {
    constexpr std::string_view kPrefix = "PROJ CRS string: ";
    const std::string& text = remarks->get_ref<const std::string&>();
    auto type = json.find("type");
    if (text.starts_with(kPrefix) && type != json.end() && type->is_string() &&
        (*type == "GeographicCRS" || *type == "GeodeticCRS" || *type == "ProjectedCRS") &&
        wkt::string_states_more(text.substr(kPrefix.size())))
      return SpatialRef::from_proj4(kxbase::trim_white_space(std::string_view(text).substr(kPrefix.size())));
  }
  // A rotated pole (PROJ's ob_tran): its PROJ string is the CRS.
  try {
    if (std::optional<std::string> proj = ob_tran_json_string(json)) return SpatialRef::from_proj4(*proj);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // The JSON library reports members of unexpected types by throwing; such
  // an object is simply no CRS here.
  std::optional<uint32_t> code;
  std::optional<std::string> wkt;
  try {
    code = drivers::projjson::epsg(json);
    wkt = drivers::projjson::to_wkt1(json);
    // An object outside the WKT1 subset (a method, unit or datum WKT1 has no
    // name for) is read through its WKT2 form, which loses nothing.
    if (!wkt && !code) wkt = drivers::projjson::to_wkt2(json);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (wkt) {
    // A conversion PROJ names by its own string ("PROJ omerc no_rot"): the
    // string is the CRS, with the base datum's shift (TOWGS84) beside it.
    if (std::optional<std::string> proj = drivers::common::custom_proj4(*wkt)) {
      if (const size_t at = wkt->find("TOWGS84["); at != std::string::npos && proj->find("+towgs84=") == std::string::npos) {
        const size_t close = wkt->find(']', at);
        if (close != std::string::npos) *proj += " +towgs84=" + wkt->substr(at + 8, close - at - 8);
      }
      if (auto ref = SpatialRef::from_proj4(*proj); ref.ok()) return ref;
    }
    SpatialRef ref;
    ref.epsg = code ? assigned(code) : identify_epsg(*wkt);
    ref.wkt = std::move(*wkt);
    return Result<SpatialRef>(std::move(ref));
  }
  if (code) return SpatialRef::from_epsg(*code);
  return std::nullopt;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

struct EsriWorldCode {
  uint32_t code;
  std::string_view name;
  std::string_view wkt;
};

// ESRI's world projections: no EPSG code stands for them, and users name
// them by their ESRI code.
constexpr EsriWorldCode kEsriWorldCodes[] = {
#include "core/crs/data/esri_world_codes.inc"
};

// The WKT of an "ESRI:<code>" reference to one of ESRI's world
// projections; none for any other text.
std::optional<std::string_view> esri_world_wkt(std::string_view trimmed) {
  if (!kxbase::ascii_istarts_with(trimmed, "ESRI:")) return std::nullopt;
  const std::optional<uint32_t> code = parse_u32(kxbase::trim_white_space(trimmed.substr(5)));
  if (!code) return std::nullopt;
  for (const EsriWorldCode& row : kEsriWorldCodes)
    if (row.code == *code) return row.wkt;
  return std::nullopt;
}

// Does an EPSG reference name a compound CRS: two codes joined by a plus
// sign (EPSG:4326+5773) or an OGC compound URN (urn:ogc:def:crs,crs:...)?
// The reference reader takes the first code alone, which would silently drop
// the vertical part.
bool is_compound_reference(std::string_view trimmed) {
  const std::string up = kxbase::ascii_upper(trimmed);
  if (up.starts_with("URN:OGC:DEF:CRS,")) return true;
  const size_t epsg = up.find("EPSG");
  if (epsg == std::string::npos) return false;
  for (size_t plus = up.find('+', epsg); plus != std::string::npos; plus = up.find('+', plus + 1)) {
    size_t before = plus;
    while (before > epsg && up[before - 1] == ' ') --before;
    if (before == epsg || !is_digit(up[before - 1])) continue;
    std::string_view after = std::string_view(up).substr(plus + 1);
    while (!after.empty() && after.front() == ' ') after.remove_prefix(1);
    if (after.starts_with("EPSG:")) after.remove_prefix(5);
    if (!after.empty() && is_digit(after.front())) return true;
  }
  return false;
}

// The rules shared by both parsers; none when no rule applies.
std::optional<Result<SpatialRef>> parse_forms(std::string_view trimmed) {
  if (is_crs84_alias(trimmed)) return SpatialRef::from_epsg(4326);
  if (trimmed.front() == '+') return SpatialRef::from_proj4(trimmed);
  if (looks_like_wkt(trimmed)) {
    // A CRS no WKT1 method names, carried as its PROJ text in a PROJ4
    // extension (the "custom_proj4" projection): the PROJ text is the CRS.
    if (std::optional<std::string> proj = drivers::common::custom_proj4(trimmed)) {
      if (auto ref = SpatialRef::from_proj4(*proj); ref.ok()) return ref;
    }
    if (std::optional<std::string> proj = wkt::kept_proj_string(trimmed)) {
      if (auto ref = SpatialRef::from_proj4(*proj); ref.ok()) return ref;
    }
    // A rotated pole (PROJ's ob_tran conversion): its PROJ string is the
    // CRS; one that cannot be built is refused rather than read as its base.
    if (std::optional<std::string> proj = ob_tran_wkt_string(trimmed)) return SpatialRef::from_proj4(*proj);
    SpatialRef ref;
    // A text without axes reads easting first, whatever grid it names; it
    // keeps that order written out, or it would pass for the code's own
    // (northing-first) registry text.
    ref.wkt = wkt::with_default_axes(trimmed).value_or(std::string(trimmed));
    ref.epsg = identify_epsg(trimmed);
    return Result<SpatialRef>(std::move(ref));
  }
  if (trimmed.front() == '{') {
    if (auto r = from_projjson(trimmed)) return r;
  }
  if (std::optional<std::string_view> wkt = esri_world_wkt(trimmed)) {
    // The code named is ESRI's: an EPSG code of the same definition (World
    // Mercator's 3395) is not what was asked for, and would be written in
    // its place.
    std::optional<Result<SpatialRef>> ref = parse_forms(*wkt);
    if (ref && ref->ok()) ref->value().epsg.reset();
    return ref;
  }
  if (is_compound_reference(trimmed))
    return Result<SpatialRef>(kxbase::Err(Error::crs("compound CRS '" + std::string(trimmed) + "' is not supported")));
  if (auto code = kxprojection::epsg::epsg_from_srs_reference(trimmed)) return SpatialRef::from_epsg(*code);
  return std::nullopt;
}

Error cannot_parse(std::string_view trimmed) { return Error::crs("cannot parse '" + std::string(trimmed) + "'"); }

// The content of a regular file of at most `limit` bytes that is valid UTF-8;
// none for anything else (no file, a directory, a device, a pipe, too big).
std::optional<std::string> read_small_text_file(const std::string& path, size_t limit) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > limit) return std::nullopt;
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return std::nullopt;
  std::string out;
  out.resize(limit + 1);
  const size_t n = std::fread(out.data(), 1, out.size(), f.get());
  if (std::ferror(f.get()) || n > limit) return std::nullopt;
  out.resize(n);
  if (!kxbase::is_valid_utf8(out)) return std::nullopt;
  return out;
}

// Is the text one WKT node, brackets closed and nothing after it?
bool whole_wkt_node(std::string_view trimmed) {
  if (!looks_like_wkt(trimmed)) return false;
  size_t pos = 0;
  if (!wkt1::node(trimmed, pos)) return false;
  return kxbase::trim_white_space(trimmed.substr(pos)).empty();
}

Result<SpatialRef> parse_user_hops(std::string_view text, int hops_left) {
  const std::string_view trimmed = kxbase::trim_white_space(text);
  if (trimmed.empty()) return kxbase::Err(Error::crs("empty definition"));
  if (auto r = parse_forms(trimmed)) return std::move(*r);
  if (hops_left > 0) {
    if (auto content = read_small_text_file(std::string(trimmed), SpatialRef::kMaxFileBytes))
      return parse_user_hops(*content, hops_left - 1);
  }
  return kxbase::Err(cannot_parse(trimmed));
}

std::optional<std::string> table_wkt(uint32_t code) {
  if (const epsg::Entry* row = epsg::get(code)) return row->wkt;
  return std::nullopt;
}

// The WKT a PROJ string is kept with: ESRI-flavoured WKT1 of the projection
// library's reading, or the forms that reading cannot give (an unrotated
// Hotine grid, a geographic CRS on another prime meridian).
std::optional<std::string> esri_wkt_of_proj(const std::string& proj) {
  // Also the methods whose WKT1 and ESRI names PROJ and GDAL write but do
  // not read (Kavrayskiy VII, the Putnins family, ...): the custom PROJ4
  // form is the one they read back, in .prj files and everywhere else.
  if (auto custom = wkt::custom_proj4_wkt(proj, true)) return custom;
  if (wkt::shifts_longitudes(proj)) {
    // The GEOGCS of the datum, with the string itself in the PROJ4
    // extension that readers take the shift from (as PROJ writes it).
    const Params params = Params::parse(proj);
    std::string base;
    for (const Params::Entry& e : params.entries()) {
      if (e.key == "lon_0" || e.key == "lon_wrap" || e.key == "over") continue;
      base += (base.empty() ? "+" : " +") + e.key;
      if (e.value) base += "=" + *e.value;
    }
    std::optional<std::string> geogcs = esri_wkt_of_proj(base);
    if (!geogcs || !geogcs->starts_with("GEOGCS[") || !geogcs->ends_with("]")) return std::nullopt;
    geogcs->insert(geogcs->size() - 1, ",EXTENSION[\"PROJ4\",\"" + std::string(kxbase::trim_white_space(proj)) + "\"]");
    return geogcs;
  }
  auto crs = kxprojection::epsg::from_proj_string(proj);
  if (!crs.ok()) return wkt::meridian_geographic_wkt(proj);
  std::string text = kxprojection::epsg::crs_to_wkt(crs.value(), hotine_natural_origin(proj));
  // WKT1 names no sweep axis: a geostationary view swept about x (GOES)
  // carries its PROJ text in the extension readers take it from, as they
  // write it themselves; about y is the method's default.
  const kxprojection::ProjectionParams& params = crs.value().projection().params();
  if (params.kind.tag == kxprojection::ProjectionTag::Geostationary && params.kind.sweep_x && text.ends_with("]"))
    text.insert(text.size() - 1, ",EXTENSION[\"PROJ4\",\"" + std::string(kxbase::trim_white_space(proj)) + "\"]");
  return text;
}

// A code the registry builds but EPSG never assigned: the registry's
// definition as a user-defined CRS without the code, on the EPSG geographic
// CRS of its datum (with that code), so that every writer gives other
// programs a CRS they can resolve rather than a code they cannot.
Result<SpatialRef> undefined_code_ref(uint32_t code) {
  auto ogc = kxprojection::epsg::to_ogc_wkt(code);
  const std::optional<uint32_t> geographic = kxprojection::epsg::undefined_code_geographic(code);
  const std::optional<std::string> base = geographic ? table_wkt(*geographic) : std::nullopt;
  if (!ogc.ok() || !base) return kxbase::Err(Error::crs("unknown EPSG code " + std::to_string(code)));
  std::string text = std::move(ogc).value();
  // The registry's name ends with the code, which would claim it again.
  const std::string suffix = " (EPSG:" + std::to_string(code) + ")";
  if (const size_t at = text.find(suffix); at != std::string::npos) text.erase(at, suffix.size());
  const size_t start = text.find("GEOGCS[");
  size_t end = start;
  if (start == std::string::npos || !wkt1::node(text, end))
    return kxbase::Err(Error::crs("unknown EPSG code " + std::to_string(code)));
  text.replace(start, end - start, *base);
  SpatialRef ref;
  ref.wkt = std::move(text);
  return ref;
}

}  // namespace

Result<SpatialRef> SpatialRef::parse(std::string_view text) {
  const std::string_view trimmed = kxbase::trim_white_space(text);
  if (trimmed.empty()) return kxbase::Err(Error::crs("empty definition"));
  if (auto r = parse_forms(trimmed)) return std::move(*r);
  return kxbase::Err(cannot_parse(trimmed));
}

Result<SpatialRef> SpatialRef::parse_user(std::string_view text) {
  KX_ASSIGN_OR_RETURN(SpatialRef ref, parse_user_hops(text, kMaxFileHops));
  // A datum shift given by hand with a count other than 3 or 7 is refused, as
  // PROJ refuses it, rather than dropped (which would leave no shift at all).
  if (ref.proj && Params::parse(*ref.proj).has("towgs84")) {
    auto shift = Params::parse(*ref.proj).list("towgs84");
    if (!shift || (shift->size() != 3 && shift->size() != 7))
      return kxbase::Err(Error::crs("+towgs84 needs 3 or 7 numbers in '" + ref.proj->substr(0, 200) + "'"));
  }
  auto def = def_of(ref);
  if (def.ok()) return ref;
  const std::string_view trimmed = kxbase::trim_white_space(text);
  if (whole_wkt_node(trimmed)) return ref;
  return kxbase::Err(Error::crs("cannot read the CRS '" + std::string(trimmed.substr(0, 200)) +
                                "': " + def.error().message()));
}

Result<SpatialRef> SpatialRef::from_epsg(uint32_t code) {
  if (!kxprojection::epsg::defined_by_epsg(code)) return undefined_code_ref(code);
  SpatialRef ref;
  if (auto wkt = table_wkt(code)) {
    ref.wkt = std::move(*wkt);
  } else {
    auto ogc = kxprojection::epsg::to_ogc_wkt(code);
    if (!ogc.ok()) return kxbase::Err(Error::crs("unknown EPSG code " + std::to_string(code)));
    ref.wkt = std::move(ogc).value();
  }
  ref.epsg = code;
  return ref;
}

SpatialRef SpatialRef::from_wkt(std::string_view text) {
  SpatialRef ref;
  ref.wkt = std::string(text);
  ref.epsg = identify_epsg(text);
  return ref;
}

Result<SpatialRef> SpatialRef::from_proj4(std::string_view text) {
  const Params params = Params::parse(text);
  for (const Params::Entry& e : params.entries()) {
    if (e.key != "init") continue;
    if (e.value && !e.value->empty()) {
      const std::string lowered = kxbase::ascii_lower(*e.value);
      if (std::string_view(lowered).starts_with("epsg:")) {
        if (auto code = parse_u32(std::string_view(lowered).substr(5))) return from_epsg(*code);
      }
    }
    break;  // only the first init parameter is looked at
  }
  KX_RETURN_IF_ERROR(Def::from_proj(text));
  // A string that is the registry's own PROJ form of a code is that code.
  // (Longitudes counted from another meridian or into another range are no
  // code's, whatever the datum.)
  if (!wkt::shifts_longitudes(text))
    if (auto code = kxprojection::proj_string::registry_code(text)) return from_epsg(*code);
  SpatialRef ref;
  ref.proj = std::string(text);
  ref.wkt = esri_wkt_of_proj(*ref.proj);
  return ref;
}

SpatialRef SpatialRef::from_layer(const kxvector::Layer& layer) {
  SpatialRef ref;
  if (!layer.crs) return ref;
  ref.wkt = layer.crs->wkt;
  ref.epsg = assigned(layer.crs->epsg);
  if (!ref.wkt && layer.crs->epsg && !ref.epsg) {
    if (auto built = from_epsg(*layer.crs->epsg); built.ok()) ref.wkt = built.value().wkt;
  }
  if (!ref.epsg && ref.wkt) ref.epsg = identify_epsg(*ref.wkt);
  return ref;
}

SpatialRef SpatialRef::from_raster_crs(const kxraster::CrsInfo& info) {
  SpatialRef ref;
  ref.wkt = info.wkt;
  ref.proj = info.proj4;
  ref.epsg = assigned(info.epsg);
  if (!ref.wkt && !ref.proj && info.epsg && !ref.epsg) {
    if (auto built = from_epsg(*info.epsg); built.ok()) ref.wkt = built.value().wkt;
  }
  if (!ref.epsg && ref.wkt) ref.epsg = identify_epsg(*ref.wkt);
  return ref;
}

std::optional<std::string> SpatialRef::to_wkt() const {
  if (wkt) return wkt;
  if (epsg) {
    if (!kxprojection::epsg::defined_by_epsg(*epsg)) {
      auto ref = undefined_code_ref(*epsg);
      return ref.ok() ? ref.value().wkt : std::nullopt;
    }
    if (auto t = table_wkt(*epsg)) return t;
    auto ogc = kxprojection::epsg::to_ogc_wkt(*epsg);
    if (ogc.ok()) return std::move(ogc).value();
    return std::nullopt;
  }
  if (proj) {
    if (auto text = esri_wkt_of_proj(*proj)) return text;
    // Grids the ESRI form cannot hold (a Krovak grid counting southing and
    // westing) may have an OGC WKT1 form; without any, the CRS would be lost.
    if (auto crs = to_kxp(); crs.ok()) return wkt::build(std::move(crs).value(), std::nullopt);
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> SpatialRef::name() const {
  if (epsg) {
    if (const epsg::Entry* row = epsg::get(*epsg)) return row->name;
    auto ogc = kxprojection::epsg::to_ogc_wkt(*epsg);
    if (ogc.ok()) {
      if (auto n = wkt_name(ogc.value())) return n;
    }
  }
  if (auto text = to_wkt()) {
    if (auto n = wkt_name(*text)) return n;
  }
  if (epsg) {
    if (auto info = kxprojection::epsg::epsg_info(*epsg)) return std::string(info->name);
  }
  return std::nullopt;
}

std::string SpatialRef::label() const {
  if (epsg) return "EPSG:" + std::to_string(*epsg);
  if (auto n = name()) return *n;
  return "unknown";
}

bool SpatialRef::same_as(const SpatialRef& other) const {
  if (epsg && other.epsg) return *epsg == *other.epsg;
  const std::optional<std::string> mine = to_wkt();
  if (!mine) return false;
  const std::optional<std::string> theirs = other.to_wkt();
  return theirs && *theirs == *mine;
}

bool SpatialRef::is_geographic() const {
  if (auto def = def_of(*this); def.ok()) return def.value().is_geographic();
  if (auto crs = to_kxp(); crs.ok()) return crs.value().kind() == kxprojection::ProjectionTag::Geographic;
  return false;
}

Result<kxprojection::Crs> SpatialRef::to_kxp() const {
  if (epsg) {
    auto crs = kxprojection::Crs::from_epsg(*epsg);
    if (crs.ok()) return std::move(crs).value();
  }
  // A PROJ string is kept as given, while a WKT beside it was derived from
  // it: the string is the definition.
  if (proj) {
    auto crs = kxprojection::epsg::from_proj_string(*proj);
    if (crs.ok() || !wkt) {
      if (!crs.ok()) return kxbase::Err(Error(crs.error()));
      return std::move(crs).value();
    }
  }
  if (wkt) {
    auto crs = kxprojection::Crs::from_wkt(*wkt);
    if (!crs.ok()) return kxbase::Err(Error(crs.error()));
    return std::move(crs).value();
  }
  return kxbase::Err(Error::crs("the CRS is unknown"));
}

kxraster::CrsInfo SpatialRef::to_crs_info() const {
  kxraster::CrsInfo info;
  info.wkt = to_wkt();
  info.proj4 = proj;
  info.epsg = epsg;
  return info;
}

void SpatialRef::apply_to_layer(kxvector::Layer& layer) const {
  layer.set_crs_epsg(epsg);
  layer.set_crs_wkt(to_wkt());
}

std::ostream& operator<<(std::ostream& os, const SpatialRef& ref) { return os << ref.label(); }

}  // namespace gorvex::crs
