#include "core/crs/identify.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/text.h"
#include "base/white_space.h"
#include "core/crs/def.h"
#include "core/crs/def_new.h"
#include "core/crs/epsg.h"
#include "core/crs/params.h"
#include "core/crs/spatial_ref.h"
#include "core/crs/wkt1.h"
#include "core/crs/wkt1_writer.h"
#include "projection_lib/crs.h"
#include "projection_lib/datum_name.h"
#include "projection_lib/epsg/identify.h"
#include "projection_lib/epsg/known_codes.h"
#include "projection_lib/epsg/metadata.h"
#include "projection_lib/epsg/ogc_wkt.h"
#include "projection_lib/proj_string/parser.h"

namespace gorvex::crs {

namespace {

// The text without Unicode white space at its end.
std::string_view trim_end(std::string_view text) {
  const std::string_view inner = kxbase::trim_white_space(text);
  if (inner.empty()) return {};
  return text.substr(0, static_cast<size_t>(inner.data() - text.data()) + inner.size());
}

std::string_view trim_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

// Inverse flattening of an ellipsoid; 0 for a sphere.
double inverse_flattening(const math::Ell& ell) {
  if (ell.es == 0.0) return 0.0;
  return 1.0 / (1.0 - std::sqrt(ell.one_es));
}

// Do two definitions sit on the same ellipsoid and prime meridian? Sampled
// projections cannot tell: a geographic definition has no projection, and
// ellipsoids as close as GRS 1980 and WGS 84 move projected samples by far
// less than their tolerance.
bool same_figure(const Def& first, const Def& second) {
  if (std::fabs(first.ell.a - second.ell.a) > 1e-3) return false;
  const double rf1 = inverse_flattening(first.ell);
  const double rf2 = inverse_flattening(second.ell);
  if ((rf1 == 0.0) != (rf2 == 0.0) || std::fabs(rf1 - rf2) > 1e-6) return false;
  return std::fabs(first.pm - second.pm) < 1e-9;
}

// Does the core's definition of `code` stand for the text's own conversion:
// the same ellipsoid and prime meridian, and positions projected (or, for
// geographic definitions, expressed in angular units) alike? Texts without a
// conversion (WKT2, geocentric, compound) agree with every code.
bool agrees(const std::optional<Def>& conversion, uint32_t code) {
  if (!conversion) return true;
  SpatialRef coded;
  coded.epsg = code;
  auto def = def_of(coded);
  if (!def.ok()) return false;
  return same_figure(*conversion, def.value()) && Def::same_conversion(*conversion, def.value());
}

// Does the registry know the datum of `code`? It calls a datum it builds from
// bare ellipsoid numbers "Custom", as it does the datum of any text it cannot
// name, so two such datums match on their ellipsoid alone.
bool registry_names_datum(uint32_t code) {
  auto crs = kxprojection::Crs::from_epsg(code);
  return crs.ok() && crs.value().datum().name != "Custom";
}

// agrees() for a code the scoring proposed rather than the text named. A
// geographic CRS is its datum: a geographic text matched only through an
// unnamed datum on a common ellipsoid (dozens of codes sit on GRS 1980) says
// nothing about which of them it is. Projected texts keep their match; their
// conversion parameters tell codes apart.
bool agrees_scored(const std::optional<Def>& conversion, uint32_t code) {
  if (!agrees(conversion, code)) return false;
  return !conversion || !conversion->is_geographic() || registry_names_datum(code);
}

// The text with every ",AUTHORITY[...]" item removed (up to the first "]"
// after it); none when nothing could be removed.
std::optional<std::string> without_authorities(std::string_view text) {
  std::string copy(text);
  bool removed = false;
  for (;;) {
    const size_t at = copy.find(",AUTHORITY[");
    if (at == std::string::npos) break;
    const size_t close = copy.find(']', at);
    if (close == std::string::npos) break;
    copy.erase(at, close - at + 1);
    removed = true;
  }
  if (!removed) return std::nullopt;
  return copy;
}

std::optional<uint32_t> identify_scored(std::string_view text, int retries_left);

// A datum name as both the registry and ESRI spell it: letters and digits,
// lower case, without ESRI's "D_" prefix and the word "datum"
// ("D_South_American_1969" and "South_American_Datum_1969" agree).
std::string datum_key(std::string_view name) {
  if (name.size() > 2 && (name[0] == 'D' || name[0] == 'd') && name[1] == '_') name.remove_prefix(2);
  std::string out;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  }
  for (size_t at = out.find("datum"); at != std::string::npos; at = out.find("datum")) out.erase(at, 5);
  return out;
}

// ESRI datum names that are not the registry's name respelt, by key: the
// registry datum's key for each (one ESRI name may stand for several).
// Generated from pyproj's ESRI and OGC WKT1 of every code.
constexpr std::pair<std::string_view, std::string_view> kEsriDatumKeys[] = {
#include "core/crs/data/esri_datum_keys.inc"
};

// The registry keys a datum key may stand for: itself, then the registry
// datums ESRI gives that name.
std::vector<std::string> registry_keys(const std::string& key) {
  std::vector<std::string> out{key};
  for (const auto& [esri, registry] : kEsriDatumKeys)
    if (esri == key) out.emplace_back(registry);
  return out;
}

// Codes of the embedded table by the datum_key of their datum, built once.
const std::unordered_map<std::string, std::vector<uint32_t>>& codes_by_datum() {
  static const auto* index = [] {
    auto* out = new std::unordered_map<std::string, std::vector<uint32_t>>();
    for (uint32_t code : epsg::table().entry_codes()) {
      const epsg::Entry* row = epsg::get(code);
      if (!row) continue;
      if (auto name = named_datum(row->wkt)) (*out)[datum_key(*name)].push_back(code);
    }
    return out;
  }();
  return *index;
}

// The codes whose datum a datum name names, in the registry's spelling or
// ESRI's; ascending.
std::vector<uint32_t> codes_of_datum(const std::string& key) {
  std::vector<uint32_t> out;
  const auto& index = codes_by_datum();
  for (const std::string& k : registry_keys(key)) {
    if (const auto it = index.find(k); it != index.end()) out.insert(out.end(), it->second.begin(), it->second.end());
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// A text that names its datum but gives no shift (ESRI texts never carry
// one) and that no shift-checked candidate matched: the registry codes of a
// datum of that name whose figures the text has once that datum's shift is
// taken, the main CRS of equal ones first, then the smallest code.
std::optional<uint32_t> identify_by_datum_name(std::string_view text) {
  const std::optional<std::string> datum = named_datum(text);
  if (!datum) return std::nullopt;
  // ESRI's plane parameters (X_Scale, Y_Scale, XY_Plane_Rotation) turn a grid
  // in ways readers take differently: such a text keeps its own definition.
  // Not the rectified skew orthomorphic methods, whose rotation is their own
  // grid angle (the code must still project like the text, below).
  const std::string upper = kxbase::ascii_upper(text);
  if (upper.find("XY_PLANE_ROTATION") != std::string::npos &&
      upper.find("RECTIFIED_SKEW_ORTHOMORPHIC") == std::string::npos)
    return std::nullopt;
  // Only a datum the projection library does not know by name ("Custom")
  // and that the text gives no shift for.
  auto parsed = kxprojection::Crs::from_wkt(text);
  if (!parsed.ok() || parsed.value().datum().name != "Custom" ||
      parsed.value().datum().transform.kind != kxprojection::DatumTransformKind::None)
    return std::nullopt;
  const std::vector<uint32_t> named = codes_of_datum(datum_key(*datum));
  if (named.empty()) return std::nullopt;
  const kxprojection::Crs& subject = parsed.value();
  // The core's own reading of the text must project like the code too, as
  // for every scored answer.
  const std::optional<Def> conversion = Def::wkt_conversion(text);
  std::optional<std::tuple<bool, uint32_t>> best;
  for (uint32_t code : named) {
    if (!agrees(conversion, code)) continue;
    auto coded = kxprojection::Crs::from_epsg(code);
    if (!coded.ok()) continue;
    kxprojection::Datum shifted = subject.datum();
    shifted.transform = coded.value().datum().transform;
    kxprojection::ProjectionParams params = subject.projection().params();
    params.datum = shifted;
    auto candidate = kxprojection::Crs::create(subject.name(), shifted, params);
    if (!candidate.ok()) continue;
    // A registry datum the projection library builds from bare figures has
    // no shift to compare: the names matched, so the positions decide.
    const kxprojection::Datum& registry_datum = coded.value().datum();
    const bool bare = registry_datum.name == "Custom" && registry_datum.transform.kind == kxprojection::DatumTransformKind::None;
    if (!(bare ? kxprojection::epsg::positions_agree(candidate.value(), code)
               : kxprojection::epsg::figures_agree(candidate.value(), code)))
      continue;
    const std::tuple<bool, uint32_t> key{kxprojection::epsg::is_axis_variant(code), code};
    if (!best || key < *best) best = key;
  }
  if (!best) return std::nullopt;
  return std::get<1>(*best);
}

// Does the text hold an AUTHORITY or ID node? Keywords are matched whole
// ("SPHEROID[" and "ELLIPSOID[" end in "ID[" and are none).
bool has_authority_node(std::string_view text) {
  for (std::string_view key : {"AUTHORITY", "ID"}) {
    for (size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
      const bool starts = at == 0 || !(std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_');
      size_t end = at + key.size();
      while (end < text.size() && kxbase::ascii_is_space(text[end])) ++end;
      if (starts && end < text.size() && (text[end] == '[' || text[end] == '(')) return true;
    }
  }
  return false;
}

// A text that names its datum stands for a code on a datum of that name:
// figures alone cannot tell Beijing 1954 from Pulkovo 1942 (both on
// Krassowsky's ellipsoid) or VN-2000 from WGS 84. When the scored code sits
// on another datum and a code of the named datum projects like the text,
// that code is the answer (the main CRS of equal ones, then the smallest).
std::optional<uint32_t> same_named_datum(std::string_view text, std::optional<uint32_t> scored) {
  const std::optional<std::string> name = named_datum(text);
  if (!name) return scored;
  // A text whose own authority scoring refused stays unidentified.
  if (!scored && has_authority_node(text)) return scored;
  const std::string key = datum_key(*name);
  if (scored) {
    const epsg::Entry* row = epsg::get(*scored);
    const std::optional<std::string> theirs = row ? named_datum(row->wkt) : std::nullopt;
    if (!row || !theirs) return scored;
    const std::vector<std::string> keys = registry_keys(key);
    if (std::find(keys.begin(), keys.end(), datum_key(*theirs)) != keys.end()) return scored;
  }
  const std::vector<uint32_t> named = codes_of_datum(key);
  if (named.empty()) return scored;
  const std::optional<Def> conversion = Def::wkt_conversion(text);
  if (!conversion) return scored;
  std::optional<std::tuple<bool, uint32_t>> best;
  for (uint32_t code : named) {
    const epsg::Entry* row = epsg::get(code);
    if (!row || row->wkt.starts_with("GEOGCS") != conversion->is_geographic()) continue;
    if (!agrees(conversion, code)) continue;
    // Positions agree in metres; the code must count them in the text's unit
    // and axis order too (a grid in feet is not its twin in metres).
    SpatialRef coded;
    coded.epsg = code;
    const auto def = def_of(coded);
    if (!def.ok() || std::fabs(def.value().to_meter / conversion->to_meter - 1.0) > 1e-9 ||
        def.value().axis != conversion->axis)
      continue;
    const std::tuple<bool, uint32_t> k{kxprojection::epsg::is_axis_variant(code), code};
    if (!best || k < *best) best = k;
  }
  return best ? std::optional<uint32_t>(std::get<1>(*best)) : scored;
}

// Does the core's definition of `code` project differently from the text's
// own conversion? Only a code that builds can say so: a code nobody knows
// contradicts nothing, and neither does a text without a conversion (WKT2,
// geocentric, compound).
bool contradicts(std::string_view text, uint32_t code) {
  const std::optional<Def> conversion = Def::wkt_conversion(text);
  if (!conversion) return false;
  SpatialRef coded;
  coded.epsg = code;
  auto def = def_of(coded);
  if (!def.ok()) return false;
  return !(same_figure(*conversion, def.value()) && Def::same_conversion(*conversion, def.value()));
}

std::optional<uint32_t> identify_with(std::string_view text, int retries_left) {
  if (auto code = closing_authority(text)) {
    // A closing authority is taken at its word unless the text itself
    // describes another projection or figure and is identified as another
    // code (a UTM zone 33 text closed with zone 34's code, say): the code
    // decides how coordinates are projected. Without such a code the
    // authority stands.
    if (!contradicts(text, *code)) return code;
    const std::optional<std::string> stripped = without_authorities(text);
    if (!stripped || closing_authority(*stripped)) return code;
    const std::optional<uint32_t> described = same_named_datum(*stripped, identify_scored(*stripped, 0));
    return described ? described : code;
  }
  return same_named_datum(text, identify_scored(text, retries_left));
}

// Does the text call its datum unknown ("unknown", "Unknown based on Bessel
// 1841 ellipsoid using towgs84=...", ESRI's "D_Unknown_...") and give a shift
// to WGS 84? That is a datum of its own, none of the registry's, even with
// the shift of one (readers name no code for it).
bool unknown_datum_with_shift(std::string_view text) {
  const std::string upper = kxbase::ascii_upper(text);
  if (upper.find("TOWGS84") == std::string::npos && upper.find("ABRIDGEDTRANSFORMATION") == std::string::npos)
    return false;
  const size_t at = std::min(upper.find("DATUM["), upper.find("DATUM("));
  if (at == std::string::npos) return false;
  const std::optional<std::string> name = wkt_name(text.substr(at));
  if (!name) return false;
  const std::string n = kxbase::ascii_upper(*name);
  return n.starts_with("UNKNOWN") || n.starts_with("D_UNKNOWN");
}

// A CRS name for comparison: letters and digits only, upper case, so that
// ESRI's underscores and spacing variants compare equal.
std::string name_key(std::string_view name) {
  std::string key;
  for (char c : name)
    if (std::isalnum(static_cast<unsigned char>(c))) key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

std::optional<uint32_t> identify_scored(std::string_view text, int retries_left) {
  using namespace kxprojection::epsg;
  const std::optional<EpsgIdentifyReport> report = identify_epsg_from_wkt_report(text, IdentifyPolicy::Lenient);
  if (!report) return std::nullopt;
  if (!report->from_authority && unknown_datum_with_shift(text)) return std::nullopt;
  const std::optional<Def> conversion = Def::wkt_conversion(text);

  if (report->from_authority) {
    if (!report->best_code) return std::nullopt;
    const uint32_t named = *report->best_code;
    if (to_ogc_wkt(named).ok()) return agrees(conversion, named) ? std::optional<uint32_t>(named) : std::nullopt;
    // The named code is none the registry builds (a unit's or a datum's code,
    // say): identify the text as if it carried no authority at all. The copy
    // holds no removable item, so this recursion ends after one step.
    if (retries_left <= 0) return std::nullopt;
    auto stripped = without_authorities(text);
    if (!stripped) return std::nullopt;
    return identify_with(*stripped, retries_left - 1);
  }

  // The catalogue answers only codes whose figures match the text; no
  // answer means no code, unless the text names a registry datum.
  if (!report->best_code) return identify_by_datum_name(text);
  const auto& cands = report->candidates;
  double best_total = 0;
  for (const EpsgIdentifyCandidate& c : cands)
    if (c.code == *report->best_code) best_total = c.total_score;
  // The exact pass reports equal definitions (NAD83 and its realisations, for
  // one) as a tie without the ambiguous flag, the larger code first; the tie
  // rule decides among the equal candidates whose figures also match, or a
  // plain NAD83 text would become NAD83(2011).
  std::optional<kxprojection::Crs> subject;
  if (auto built = kxprojection::Crs::from_wkt(text); built.ok()) subject = std::move(built).value();
  const bool text_marked = has_realisation_marker(kxbase::ascii_upper(text));
  const bool text_axis_variant = text.find("(E-N)") != std::string_view::npos || text.find("(N-E)") != std::string_view::npos;
  // Equal definitions under different names (NAD83(CSRS) and NAD83(CSRS98),
  // say) are told apart by the name the text gives first.
  const std::optional<std::string> text_name = wkt_name(text);
  const std::string wanted_name = text_name ? name_key(*text_name) : std::string();
  std::optional<std::tuple<bool, bool, bool, uint32_t>> best;
  for (const EpsgIdentifyCandidate& c : cands) {
    if (std::fabs(c.total_score - best_total) > 1e-9) continue;
    if (c.code != *report->best_code && (!subject || !figures_agree(*subject, c.code))) continue;
    if (!agrees_scored(conversion, c.code)) continue;
    const auto info = epsg_info(c.code);
    const bool other_name = wanted_name.empty() || !info || name_key(info->name) != wanted_name;
    const bool penalty = !text_marked && info && has_realisation_marker(kxbase::ascii_upper(info->name));
    const std::tuple<bool, bool, bool, uint32_t> key{other_name, penalty,
                                                     !text_axis_variant && is_axis_variant(c.code), c.code};
    if (!best || key < *best) best = key;
  }
  if (!best) return std::nullopt;
  // The ranked list is short: where it holds none of the text's name, a
  // registry CRS of that name whose figures are the text's is the answer
  // (NAD83(CSRS) among the many equal NAD83 realisations).
  if (std::get<0>(*best) && subject) {
    for (const kxprojection::epsg::CrsCandidate& c : kxprojection::epsg::crs_candidates()) {
      if (c.code == std::get<3>(*best)) continue;
      const auto info = epsg_info(c.code);
      if (!info || name_key(info->name) != wanted_name) continue;
      if (figures_agree(*subject, c.code) && agrees_scored(conversion, c.code)) return c.code;
    }
  }
  return std::get<3>(*best);
}

constexpr std::array<std::string_view, 14> kWktKeywords = {
    "GEOGCS",  "PROJCS",   "GEOCCS",      "GEOGCRS",     "PROJCRS",      "GEODCRS",      "VERTCRS",
    "VERT_CS", "COMPD_CS", "BOUNDCRS",    "GEODETICCRS", "COMPOUNDCRS",  "PROJECTEDCRS", "GEOGRAPHICCRS",
};

constexpr std::array<std::string_view, 11> kRealisationMarkers = {
    "2011", "HARN", "NSRS", "CSRS", "CORS", "MA11", "PA11", "NAD83(", "ITRF", "GDA2020", "ETRF",
};

}  // namespace

bool looks_like_wkt(std::string_view text) {
  const size_t open = text.find_first_of("[(");
  const std::string keyword = kxbase::ascii_upper(kxbase::trim_white_space(text.substr(0, open)));
  return std::find(kWktKeywords.begin(), kWktKeywords.end(), keyword) != kWktKeywords.end();
}

bool has_realisation_marker(std::string_view upper_text) {
  for (std::string_view m : kRealisationMarkers)
    if (upper_text.find(m) != std::string_view::npos) return true;
  return false;
}

std::optional<uint32_t> closing_authority(std::string_view text) {
  std::string_view t = trim_end(text);
  if (t.empty() || t.back() != ']') return std::nullopt;
  t.remove_suffix(1);
  t = trim_end(t);
  if (t.empty() || t.back() != ']') return std::nullopt;
  const size_t close = t.size() - 1;
  if (close > 0 && t[close - 1] == ']') return std::nullopt;
  const size_t open = t.rfind('[', close);
  if (open == std::string_view::npos) return std::nullopt;

  std::string_view before = trim_end(t.substr(0, open));
  const size_t cut = before.find_last_of(",[");
  if (cut != std::string_view::npos) before = before.substr(cut + 1);
  const std::string keyword = kxbase::ascii_upper(kxbase::trim_white_space(before));
  if (keyword != "ID" && keyword != "AUTHORITY") return std::nullopt;

  std::string_view content = t.substr(open + 1, close - open - 1);
  const size_t comma = content.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string authority = kxbase::ascii_upper(trim_quotes(kxbase::trim_white_space(content.substr(0, comma))));
  if (authority != "EPSG") return std::nullopt;
  std::string_view rest = content.substr(comma + 1);
  const size_t next = rest.find(',');
  if (next != std::string_view::npos) rest = rest.substr(0, next);
  return parse_u32(trim_quotes(kxbase::trim_white_space(rest)));
}

bool esri_catalogue_code(uint32_t code) { return code >= 53000 && code < 60000; }

namespace {

// The EPSG code a projected text states for its base geographic CRS.
std::optional<uint32_t> stated_base_code(std::string_view text) {
  size_t pos = text.find_first_not_of(" \t\r\n");
  if (pos == std::string_view::npos) return std::nullopt;
  const std::optional<wkt1::Node> top = wkt1::node(text, pos);
  if (!top) return std::nullopt;
  for (std::string_view k : {"GEOGCS", "BASEGEOGCRS", "BASEGEODCRS"})
    if (const wkt1::Node* base = top->child(k)) return base->epsg();
  return std::nullopt;
}

// Does the code's own base geographic CRS contradict the one the text
// states? Identification by figures alone cannot tell datums on one
// ellipsoid apart (NAD83(CSRS)v3 from NAD83), the stated base code can.
bool contradicts_stated_base(std::string_view text, uint32_t code) {
  const epsg::Entry* row = epsg::get(code);
  if (!row || row->geog == 0 || row->geog == code) return false;
  const std::optional<uint32_t> stated = stated_base_code(text);
  return stated && *stated != row->geog && epsg::get(*stated);
}

}  // namespace

std::optional<uint32_t> identify_epsg(std::string_view text) {
  // A text whose kept PROJ string states more than its nodes (a shifted
  // meridian, a wrap) is no code's, though its nodes match one.
  if (wkt::kept_proj_string(text)) return std::nullopt;
  std::optional<uint32_t> code = identify_with(text, 1);
  if (code && esri_catalogue_code(*code) && !closing_authority(text)) return std::nullopt;
  // Not even a text naming one of the codes EPSG never assigned stands for it.
  if (code && !kxprojection::epsg::defined_by_epsg(*code)) return std::nullopt;
  if (code && contradicts_stated_base(text, *code)) return std::nullopt;
  return code;
}

bool text_stands_for(std::string_view text, uint32_t code) {
  auto crs = kxprojection::Crs::from_wkt(text);
  return crs.ok() && kxprojection::epsg::figures_agree(crs.value(), code);
}

bool datum_stands_for(std::string_view text, uint32_t code) {
  auto crs = kxprojection::Crs::from_wkt(text);
  return !crs.ok() || kxprojection::epsg::datums_agree(crs.value(), code);
}

std::optional<uint32_t> written_epsg(const SpatialRef& ref) {
  const auto buildable = [](uint32_t code) {
    return kxprojection::epsg::defined_by_epsg(code) && kxprojection::Crs::from_epsg(code).ok();
  };
  if (ref.wkt) {
    // A text on a bare ellipsoid (a PROJ string's "Custom" datum, no shift)
    // names no datum, so it is not identified as any registry code's datum;
    // only a code stored with it may stand.
    if (auto code = states_datum(*ref.wkt) ? identify_epsg(*ref.wkt) : std::nullopt; code && buildable(*code))
      return code;
    if (ref.epsg && buildable(*ref.epsg) && text_stands_for(*ref.wkt, *ref.epsg)) return ref.epsg;
    return std::nullopt;
  }
  if (ref.proj) {
    auto crs = kxprojection::epsg::from_proj_string(*ref.proj);
    if (!crs.ok()) return std::nullopt;
    if (ref.epsg && kxprojection::epsg::figures_agree(crs.value(), *ref.epsg)) return ref.epsg;
    // Without +datum or +towgs84 the string names no datum, as a text
    // without one does not.
    const kxprojection::Datum& datum = crs.value().datum();
    if (kxprojection::is_unnamed_datum(datum.name) && datum.transform.kind == kxprojection::DatumTransformKind::None)
      return std::nullopt;
    std::optional<uint32_t> code = kxprojection::epsg::identify_epsg_from_crs(crs.value());
    if (code && esri_catalogue_code(*code)) return std::nullopt;
    return code;
  }
  return ref.epsg;
}

bool hotine_natural_origin(std::string_view text) {
  std::string t;
  t.reserve(text.size());
  for (char c : text)
    if (c != ' ' && c != '_') t += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (t.find("+PROJ=OMERC") != std::string::npos)
    return t.find("+NOUOFF") != std::string::npos || t.find("+NOOFF") != std::string::npos;
  return t.find("\"HOTINEOBLIQUEMERCATOR\"") != std::string::npos ||
         t.find("\"HOTINEOBLIQUEMERCATORAZIMUTHNATURALORIGIN\"") != std::string::npos ||
         t.find("\"RECTIFIEDSKEWORTHOMORPHICNATURALORIGIN\"") != std::string::npos ||
         t.find("\"HOTINEOBLIQUEMERCATOR(VARIANTA)\"") != std::string::npos;
}

bool hotine_natural_origin(const SpatialRef& ref) {
  if (ref.proj) return hotine_natural_origin(*ref.proj);
  return ref.wkt && hotine_natural_origin(*ref.wkt);
}

bool states_datum(std::string_view text) {
  const std::string upper = kxbase::ascii_upper(text);
  return closing_authority(text) || named_datum(text) || upper.find("TOWGS84") != std::string::npos ||
         upper.find("ENSEMBLE") != std::string::npos;
}

std::optional<std::string> stated_datum_name(std::string_view text) {
  const std::string upper = kxbase::ascii_upper(text);
  size_t at = std::string_view::npos;
  for (std::string_view key : {"DATUM[", "DATUM("}) at = std::min(at, upper.find(key));
  if (at == std::string_view::npos) return std::nullopt;
  std::optional<std::string> name = wkt_name(text.substr(at));
  if (!name) return std::nullopt;
  const std::string n = kxbase::ascii_upper(*name);
  if (n.empty() || n == "CUSTOM" || n == "UNKNOWN" || n == "D_UNKNOWN" || n == "NONE") return std::nullopt;
  return name;
}

bool esri_unknown_datum(std::string_view name) {
  return kxbase::ascii_upper(name.substr(0, 19)) == "D_UNKNOWN_BASED_ON_";
}

std::optional<std::string> esri_unknown_datum_name(std::string_view text) {
  std::optional<std::string> name = stated_datum_name(text);
  if (!name || !esri_unknown_datum(*name)) return std::nullopt;
  return name;
}

std::optional<std::string> named_datum(std::string_view text) {
  std::optional<std::string> name = stated_datum_name(text);
  if (!name) return std::nullopt;
  const std::string n = kxbase::ascii_upper(*name);
  if (n.starts_with("D_UNKNOWN") || n.starts_with("UNKNOWN BASED ON") || n.starts_with("UNKNOWN_BASED_ON"))
    return std::nullopt;
  return name;
}

std::optional<std::string> wkt_name(std::string_view text) {
  const size_t first = text.find('"');
  if (first == std::string_view::npos) return std::nullopt;
  // A quote inside a WKT string is written twice.
  std::string name;
  size_t i = first + 1;
  for (;; ++i) {
    if (i >= text.size()) return std::nullopt;
    if (text[i] != '"') {
      name.push_back(text[i]);
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '"') {
      name.push_back('"');
      ++i;
      continue;
    }
    break;
  }
  if (!name.empty() && name.back() == ')') {
    const size_t suffix = name.rfind(" (EPSG:");
    if (suffix != std::string::npos) name.erase(suffix);
  }
  return name;
}

}  // namespace gorvex::crs
