#include "core/crs/def_new.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "base/text.h"
#include "core/crs/datum.h"
#include "core/crs/epsg.h"
#include "core/crs/kx_proj.h"
#include "core/crs/identify.h"
#include "core/crs/spatial_ref.h"
#include "core/crs/wkt1.h"
#include "core/crs/wkt2.h"
#include "projection_lib/crs.h"
#include "projection_lib/proj_string/parser.h"

namespace gorvex::crs {

namespace {

std::optional<uint32_t> code_or_none(uint32_t code) {
  if (code == 0) return std::nullopt;
  return code;
}

// The numbers of the TOWGS84 node of a WKT text's geographic part: numbers
// and quoted texts that read as numbers. None when a piece is missing.
std::optional<std::vector<double>> wkt_towgs84(std::string_view text) {
  size_t pos = 0;
  auto top = wkt1::node(text, pos);
  if (!top) return std::nullopt;
  const wkt1::Node* geog = kxbase::ascii_iequals(top->keyword, "GEOGCS") ? &*top : top->child("GEOGCS");
  if (!geog) return std::nullopt;
  const wkt1::Node* datum = geog->child("DATUM");
  if (!datum) return std::nullopt;
  const wkt1::Node* shift = datum->child("TOWGS84");
  if (!shift) return std::nullopt;
  std::vector<double> values;
  for (size_t i = 0; i < shift->args.size(); ++i)
    if (auto v = shift->num(i)) values.push_back(*v);
  return values;
}

// The text of the first "GEOGCS[" node through its closing bracket; none when
// the text ends before the bracket closes.
std::optional<std::string_view> geogcs_text(std::string_view text) {
  const size_t start = text.find("GEOGCS[");
  if (start == std::string_view::npos) return std::nullopt;
  int depth = 0;
  for (size_t i = start + 6; i < text.size(); ++i) {
    if (text[i] == '[') ++depth;
    else if (text[i] == ']' && --depth == 0) return text.substr(start, i - start + 1);
  }
  return std::nullopt;
}

// The metres per unit of a WKT CRS node's linear unit for the kxprojection
// fallback (for a bound CRS, its source CRS): the node's last UNIT, else its
// last LENGTHUNIT, else the LENGTHUNIT of its first AXIS that has one; 1 when
// none is readable.
double wkt_linear_unit(const wkt1::Node* top) {
  if (!top) return 1.0;
  const wkt1::Node* unit = nullptr;
  for (const char* name : {"UNIT", "LENGTHUNIT"}) {
    auto list = top->children(name);
    if (!list.empty()) {
      unit = list.back();
      break;
    }
  }
  if (!unit) {
    for (const wkt1::Node* axis : top->children("AXIS")) {
      if (const wkt1::Node* lu = axis->child("LENGTHUNIT")) {
        unit = lu;
        break;
      }
    }
  }
  if (!unit) return 1.0;
  const std::optional<double> factor = unit->num(1);
  if (!factor || !std::isfinite(*factor) || *factor == 0.0) return 1.0;
  return *factor;
}

// The first CRS node inside a node (the CRS of a SOURCECRS or TARGETCRS).
const wkt1::Node* inner_crs(const wkt1::Node* wrapper) {
  if (!wrapper) return nullptr;
  for (const wkt1::Arg& a : wrapper->args)
    if (const wkt1::Node* n = a.as_node()) return n;
  return nullptr;
}

// Is a WKT2 geodetic CRS node WGS 84: its ID, or its datum (or ensemble)
// by name.
bool is_wgs84_crs(const wkt1::Node& crs) {
  // 2D, 3D and geocentric WGS 84 (a bound 3D CRS targets 4979).
  if (const auto code = crs.epsg(); code && (*code == 4326 || *code == 4979 || *code == 4978)) return true;
  const wkt1::Node* datum = crs.child("DATUM");
  if (!datum) datum = crs.child("ENSEMBLE");
  if (!datum || datum->args.empty() || datum->args[0].kind != wkt1::Arg::Kind::Quoted) return false;
  const std::string name = wkt1::norm(datum->args[0].text);
  return name == "worldgeodeticsystem1984" || name == "wgs84" || name == "wgs1984" ||
         name == "worldgeodeticsystem1984ensemble";
}

// The shift of a WKT2 bound CRS to WGS 84, as TOWGS84 values (metres,
// position-vector rotations in arc-seconds, scale in parts per million):
// the form every writer gives a CRS that carries +towgs84 or TOWGS84. An
// abridged transformation states rotations in arc-seconds and the scale as
// the factor itself unless a parameter names its unit. None for another
// target, another method or an all-zero shift.
std::optional<std::vector<double>> bound_towgs84(const wkt1::Node& top) {
  const wkt1::Node* target = inner_crs(top.child("TARGETCRS"));
  const wkt1::Node* op = top.child("ABRIDGEDTRANSFORMATION");
  if (!target || !op || !is_wgs84_crs(*target)) return std::nullopt;
  const wkt1::Node* method = op->child("METHOD");
  if (!method || method->args.empty() || method->args[0].kind != wkt1::Arg::Kind::Quoted) return std::nullopt;
  const std::string m = wkt1::norm(method->args[0].text);
  const bool three = m.find("geocentrictranslation") != std::string::npos;
  const bool frame = m.find("coordinateframe") != std::string::npos;
  if (!three && !frame && m.find("positionvector") == std::string::npos) return std::nullopt;

  constexpr double kArcSecond = 4.84813681109536e-6;  // radians
  static constexpr std::string_view kNames[7] = {"xaxistranslation", "yaxistranslation", "zaxistranslation",
                                                 "xaxisrotation",    "yaxisrotation",    "zaxisrotation",
                                                 "scaledifference"};
  std::vector<double> values(three ? 3 : 7, 0.0);
  for (const wkt1::Node* param : op->children("PARAMETER")) {
    if (param->args.empty() || param->args[0].kind != wkt1::Arg::Kind::Quoted) continue;
    const std::string name = wkt1::norm(param->args[0].text);
    const std::optional<double> v = param->num(1);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    std::optional<double> unit;
    for (const char* k : {"LENGTHUNIT", "ANGLEUNIT", "SCALEUNIT", "UNIT"})
      if (const wkt1::Node* u = param->child(k)) {
        unit = u->num(1);
        break;
      }
    for (size_t i = 0; i < values.size(); ++i) {
      if (name != kNames[i]) continue;
      if (i < 3) values[i] = *v * unit.value_or(1.0);
      else if (i < 6) values[i] = unit ? *v * *unit / kArcSecond : *v;
      else values[i] = unit ? *v * *unit * 1e6 : (*v - 1.0) * 1e6;
    }
  }
  if (frame)
    for (size_t i = 3; i < 6; ++i) values[i] = -values[i];
  bool any = false;
  for (double v : values) any = any || v != 0.0;
  if (!any) return std::nullopt;
  return values;
}

// The one operation of a stated shift: 3 or 7 TOWGS84 values, not all zero;
// none otherwise.
std::shared_ptr<datum::Op> shift_op(const math::Ell& ell, const std::optional<std::vector<double>>& values) {
  if (!values || (values->size() != 3 && values->size() != 7)) return nullptr;
  bool any = false;
  for (double v : *values) any = any || v != 0.0;
  if (!any) return nullptr;
  auto op = std::make_shared<datum::Op>();
  op->steps = datum::towgs84_steps(ell, *values);
  return op;
}

// The shift a WKT text states to WGS 84: a bound CRS's transformation, or the
// TOWGS84 node of its geographic part.
std::optional<std::vector<double>> stated_towgs84(std::string_view text) {
  size_t pos = 0;
  if (auto top = wkt1::node(text, pos); top && kxbase::ascii_iequals(top->keyword, "BOUNDCRS"))
    return bound_towgs84(*top);
  return wkt_towgs84(text);
}

Result<Def> from_table_row(const SpatialRef& ref, const epsg::Entry& row) {
  KX_ASSIGN_OR_RETURN(Def def, Def::from_proj(row.proj));
  def.ops = row.ops;
  def.datum = code_or_none(row.datum);
  def.geog = code_or_none(row.geog);
  if (ref.wkt && *ref.wkt != row.wkt) {
    if (auto op = shift_op(def.ell, stated_towgs84(*ref.wkt))) {
      def.ops = {std::move(op)};
      def.datum.reset();
      def.geog.reset();
    }
  }
  return def;
}

// The datum facts of a definition read from a WKT text: the shift the text
// states (a TOWGS84 node or a bound CRS's transformation) as its one
// operation, else the operations and codes of the geographic CRS the text's
// geographic part is identified as.
void attach_datum(Def& def, std::string_view text, const wkt1::Node* geog_node,
                  const std::optional<std::vector<double>>& shift) {
  if (auto op = shift_op(def.ell, shift)) {
    def.ops = {std::move(op)};
    return;
  }
  std::optional<uint32_t> g = geog_node ? geog_node->epsg() : std::nullopt;
  if (!g) {
    if (auto geog = geogcs_text(text)) g = identify_epsg(*geog);
    else if (auto base = wkt2::base_geographic_text(text)) g = identify_epsg(*base);
  }
  if (g) {
    const epsg::Entry* row = epsg::get(*g);
    if (row && std::string_view(row->proj).starts_with("+proj=longlat")) {
      def.ops = row->ops;
      def.datum = code_or_none(row->datum);
      def.geog = g;
    }
  }
}

// The geographic part of a WKT1 or WKT2 CRS node: the node itself when it is
// geographic, else its GEOGCS, BASEGEOGCRS or BASEGEODCRS child.
const wkt1::Node* geographic_part(const wkt1::Node& crs) {
  for (const char* k : {"GEOGCS", "GEOGCRS", "GEOGRAPHICCRS", "GEODCRS", "GEODETICCRS"})
    if (kxbase::ascii_iequals(crs.keyword, k)) return &crs;
  for (const char* k : {"GEOGCS", "BASEGEOGCRS", "BASEGEODCRS"})
    if (const wkt1::Node* n = crs.child(k)) return n;
  return nullptr;
}

Result<Def> from_wkt_text(const std::string& text) {
  size_t pos = 0;
  std::optional<wkt1::Node> top = wkt1::node(text, pos);
  // A bound CRS is its source CRS with the shift it states to WGS 84.
  const wkt1::Node* crs_node = top ? &*top : nullptr;
  std::optional<std::vector<double>> shift;
  if (top && kxbase::ascii_iequals(top->keyword, "BOUNDCRS")) {
    if (const wkt1::Node* source = inner_crs(top->child("SOURCECRS"))) {
      crs_node = source;
      shift = bound_towgs84(*top);
    }
  }
  if (crs_node) {
    if (auto converted = wkt2::any_to_proj(*crs_node)) {
      KX_ASSIGN_OR_RETURN(Def def, Def::from_proj(converted->proj));
      if (def.ops.empty() && converted->proj.find("+towgs84=") == std::string::npos)
        attach_datum(def, text, &converted->geogcs, shift);
      return def;
    }
  }

  // Methods the core's own reader does not take (the world projections,
  // among others) are read by kxprojection; the datum is attached as above,
  // so their TOWGS84 or bound shift still moves the points.
  auto parsed = kxprojection::Crs::from_wkt(text);
  if (!parsed.ok()) return kxbase::Err(Error(parsed.error()));
  kxprojection::Crs crs = std::move(parsed).value();
  const kxprojection::Ellipsoid& e = crs.datum().ellipsoid;
  Def def;
  const double f = e.f;
  double es = 2.0 * f - f * f;
  if (std::fabs(es) < 1e-15) es = 0.0;
  def.ell = math::Ell{e.a, es, std::sqrt(es), 1.0 - es};
  def.axis = {'e', 'n'};
  if (crs_node) {
    if (!shift) shift = wkt_towgs84(text);
    attach_datum(def, text, geographic_part(*crs_node), shift);
  }
  if (crs.kind() == kxprojection::ProjectionTag::Geographic) {
    def.to_meter = 1.0;
    return def;
  }
  def.to_meter = wkt_linear_unit(crs_node);
  def.proj = std::make_shared<KxProj>(std::move(crs), e.a, def.to_meter);
  return def;
}

}  // namespace

const char* no_plane_reason(const SpatialRef& ref) {
  if (ref.epsg && epsg::get(*ref.epsg)) return nullptr;  // the table holds horizontal CRSs only
  auto of_proj = [](const std::string& proj) -> const char* {
    auto crs = kxprojection::epsg::from_proj_string(proj);
    return crs.ok() ? no_plane_reason(crs.value().kind()) : nullptr;
  };
  if (ref.proj) return of_proj(*ref.proj);
  if (ref.wkt) {
    size_t pos = 0;
    if (auto top = wkt1::node(*ref.wkt, pos))
      if (auto converted = wkt2::any_to_proj(*top)) return of_proj(converted->proj);
    auto crs = kxprojection::Crs::from_wkt(*ref.wkt);
    return crs.ok() ? no_plane_reason(crs.value().kind()) : nullptr;
  }
  return nullptr;
}

Result<Def> def_of(const SpatialRef& ref) {
  if (ref.epsg) {
    if (const epsg::Entry* row = epsg::get(*ref.epsg)) return from_table_row(ref, *row);
  }
  if (ref.proj) return Def::from_proj(*ref.proj);
  if (ref.wkt) return from_wkt_text(*ref.wkt);
  if (ref.epsg) return kxbase::Err(Error::crs("unknown EPSG code " + std::to_string(*ref.epsg)));
  return kxbase::Err(Error::crs("the CRS is unknown"));
}

}  // namespace gorvex::crs
