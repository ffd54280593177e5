#include "core/crs/esri_prj.h"

#include <array>
#include <cmath>

#include "base/number_format.h"
#include "base/text.h"
#include "core/crs/identify.h"
#include "core/crs/wkt1.h"

namespace gorvex::crs::wkt {

namespace {

using wkt1::Arg;
using wkt1::Node;

struct MethodName {
  std::string_view ogc;
  std::string_view esri;
};

// The methods whose ESRI texts are named back; the ESRI name of each. (Polar
// Lambert azimuthal grids are not, in ESRI's form: those keep the OGC text.)
constexpr auto kMethods = std::to_array<MethodName>({
    {"Transverse_Mercator", "Transverse_Mercator"},
    {"Lambert_Conformal_Conic_1SP", "Lambert_Conformal_Conic"},
    {"Lambert_Conformal_Conic_2SP", "Lambert_Conformal_Conic"},
    {"Albers_Conic_Equal_Area", "Albers"},
    {"Equidistant_Conic", "Equidistant_Conic"},
    {"Mercator_1SP", "Mercator"},
    {"Mercator_2SP", "Mercator"},
    {"Oblique_Stereographic", "Double_Stereographic"},
    {"Polar_Stereographic", "Stereographic"},
    {"Cylindrical_Equal_Area", "Cylindrical_Equal_Area"},
    {"Cassini_Soldner", "Cassini"},
    {"Polyconic", "Polyconic"},
    {"Equirectangular", "Equidistant_Cylindrical"},
    {"New_Zealand_Map_Grid", "New_Zealand_Map_Grid"},
    {"Krovak", "Krovak"},
    {"Laborde_Oblique_Mercator", "Laborde_Oblique_Mercator"},
    {"Sinusoidal", "Sinusoidal"},
    {"Mollweide", "Mollweide"},
    {"Equal_Earth", "Equal_Earth"},
});

// Spaces, hyphens, slashes and brackets as single underscores, none at the
// ends: the ESRI spelling of a registry name.
std::string underscored(std::string_view name) {
  std::string out;
  for (char c : name) {
    const bool gap = c == ' ' || c == '-' || c == '/' || c == '(' || c == ')' || c == ',';
    if (!gap) out += c;
    else if (!out.empty() && out.back() != '_') out += '_';
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

// "latitude_of_origin" as ESRI writes it: "Latitude_Of_Origin".
std::string title_case(std::string_view name) {
  std::string out(name);
  bool start = true;
  for (char& c : out) {
    if (start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    start = c == '_';
  }
  return out;
}

std::string quoted(std::string_view text) { return kxbase::double_quoted(text); }

std::string write(const Node& node) {
  std::string out = node.keyword + "[";
  bool first = true;
  for (const Arg& a : node.args) {
    if (!first) out += ",";
    first = false;
    switch (a.kind) {
      case Arg::Kind::Node: out += write(*a.as_node()); break;
      case Arg::Kind::Quoted: out += quoted(a.text); break;
      case Arg::Kind::Number: out += kxbase::format_shortest(a.number); break;
      case Arg::Kind::Word: out += a.text; break;
    }
  }
  return out + "]";
}

bool is(const Node& node, std::string_view keyword) { return kxbase::ascii_iequals(node.keyword, keyword); }

// The node without AUTHORITY, AXIS, EXTENSION and TOWGS84 children, at every
// level: ESRI texts carry none of them.
void strip(Node& node) {
  std::erase_if(node.args, [](const Arg& a) {
    const Node* n = a.as_node();
    return n && (is(*n, "AUTHORITY") || is(*n, "AXIS") || is(*n, "EXTENSION") || is(*n, "TOWGS84"));
  });
  for (Arg& a : node.args)
    if (a.kind == Arg::Kind::Node) strip(a.node.front());
}

void rename(Node& node, std::string name) {
  if (!node.args.empty() && node.args.front().kind == Arg::Kind::Quoted) node.args.front().text = std::move(name);
}

std::string_view first_text(const Node& node) {
  return !node.args.empty() && node.args.front().kind == Arg::Kind::Quoted ? std::string_view(node.args.front().text)
                                                                          : std::string_view();
}

Node* child(Node& node, std::string_view keyword) {
  for (Arg& a : node.args)
    if (a.kind == Arg::Kind::Node && is(a.node.front(), keyword)) return &a.node.front();
  return nullptr;
}

void esri_unit(Node& unit) {
  const std::string n = kxbase::ascii_lower(first_text(unit));
  if (n == "degree") rename(unit, "Degree");
  else if (n == "metre" || n == "meter") rename(unit, "Meter");
  else if (n == "us survey foot") rename(unit, "Foot_US");
  else if (n == "foot") rename(unit, "Foot");
}

void esri_geogcs(Node& geog) {
  rename(geog, "GCS_" + underscored(first_text(geog)));
  if (Node* datum = child(geog, "DATUM")) {
    const std::string name = underscored(first_text(*datum));
    rename(*datum, esri_unknown_datum(name) ? name : "D_" + name);
    if (Node* spheroid = child(*datum, "SPHEROID")) rename(*spheroid, underscored(first_text(*spheroid)));
  }
  if (Node* unit = child(geog, "UNIT")) esri_unit(*unit);
}

// Does a registry name call its grid Gauss-Kruger? ESRI writes those with a
// method of that name, which alone tells them from the transverse Mercator
// grids of other datums on the same ellipsoid.
bool gauss_kruger_name(std::string_view name) {
  const std::string n = kxbase::ascii_lower(name);
  return n.find("gauss-kruger") != std::string::npos || n.find("gauss kruger") != std::string::npos ||
         n.find(" gk ") != std::string::npos;
}

// Appends PARAMETER nodes after the last one (before the linear unit, which
// closes the text).
void add_parameters(Node& top, std::initializer_list<std::pair<std::string_view, double>> extra) {
  size_t at = top.args.size();
  while (at > 0 && !(top.args[at - 1].as_node() && is(*top.args[at - 1].as_node(), "PARAMETER"))) --at;
  for (const auto& [key, number] : extra) {
    Node p{"PARAMETER", {}};
    Arg pname;
    pname.kind = Arg::Kind::Quoted;
    pname.text = std::string(key);
    Arg value;
    value.kind = Arg::Kind::Number;
    value.number = number;
    p.args = {pname, value};
    Arg node;
    node.kind = Arg::Kind::Node;
    node.node.push_back(std::move(p));
    top.args.insert(top.args.begin() + static_cast<std::ptrdiff_t>(at++), std::move(node));
  }
}

}  // namespace

std::optional<std::string> esri_projected(std::string_view ogc_wkt, std::string_view name) {
  size_t pos = 0;
  std::optional<Node> top = wkt1::node(ogc_wkt, pos);
  if (!top || !is(*top, "PROJCS")) return std::nullopt;
  Node* projection = child(*top, "PROJECTION");
  if (!projection) return std::nullopt;
  const std::string_view method = first_text(*projection);
  const MethodName* known = nullptr;
  for (const MethodName& m : kMethods)
    if (kxbase::ascii_iequals(m.ogc, method)) known = &m;
  if (!known) return std::nullopt;

  // The registry marks Web Mercator (spherical formulas on the WGS 84
  // figure) by its PROJ extension; ESRI names it by an auxiliary sphere.
  bool web = false;
  if (const Node* extension = child(*top, "EXTENSION"); extension && extension->args.size() >= 2) {
    const std::string& proj = extension->args[1].text;
    web = proj.find("+a=6378137") != std::string::npos && proj.find("+b=6378137") != std::string::npos;
  }
  // ESRI's Krovak counts southing and westing unless its plane parameters
  // mirror and turn it to easting and northing; the OGC text says which by
  // its axes.
  bool krovak_east_north = false;
  if (known->ogc == "Krovak") {
    for (const Arg& a : top->args) {
      const Node* n = a.as_node();
      if (!n || !is(*n, "AXIS")) continue;
      krovak_east_north = n->args.size() >= 2 && kxbase::ascii_iequals(n->args[1].text, "EAST");
      break;
    }
  }
  strip(*top);
  rename(*top, underscored(name.empty() ? first_text(*top) : name));
  if (Node* geog = child(*top, "GEOGCS")) esri_geogcs(*geog);
  if (Node* unit = child(*top, "UNIT")) esri_unit(*unit);

  // The conics name their false origin as a latitude of origin on a central
  // meridian in ESRI's dialect.
  const bool centred = known->esri == "Albers" || known->esri == "Equidistant_Conic";
  std::optional<double> latitude_of_origin, scale;
  for (Arg& a : top->args) {
    if (a.kind != Arg::Kind::Node || !is(a.node.front(), "PARAMETER")) continue;
    Node& p = a.node.front();
    std::string pname = kxbase::ascii_lower(first_text(p));
    if (pname == "latitude_of_origin") latitude_of_origin = p.num(1);
    if (pname == "scale_factor") scale = p.num(1);
    if (centred && pname == "latitude_of_center") pname = "latitude_of_origin";
    if (centred && pname == "longitude_of_center") pname = "central_meridian";
    rename(p, title_case(pname));
  }
  std::string esri_method(known->esri);
  if (known->ogc == "Transverse_Mercator" && gauss_kruger_name(name)) esri_method = "Gauss_Kruger";
  if (known->ogc == "Polar_Stereographic") {
    // A grid true at a standard parallel (variant B, scale 1) is ESRI's
    // pole-named method with that parallel; one scaled at the pole stays
    // Stereographic with its scale.
    const bool at_pole = latitude_of_origin && std::fabs(std::fabs(*latitude_of_origin) - 90.0) < 1e-9;
    if (!latitude_of_origin || (at_pole && scale && *scale != 1.0)) {
      // kept as Stereographic
    } else {
      esri_method = *latitude_of_origin > 0 ? "Stereographic_North_Pole" : "Stereographic_South_Pole";
      for (Arg& a : top->args) {
        if (a.kind != Arg::Kind::Node || !is(a.node.front(), "PARAMETER")) continue;
        if (first_text(a.node.front()) == "Latitude_Of_Origin") rename(a.node.front(), "Standard_Parallel_1");
      }
      std::erase_if(top->args, [](const Arg& a) {
        const Node* n = a.as_node();
        return n && is(*n, "PARAMETER") && first_text(*n) == "Scale_Factor";
      });
    }
  }
  if (web && known->esri == "Mercator") {
    esri_method = "Mercator_Auxiliary_Sphere";
    std::erase_if(top->args, [](const Arg& a) {
      const Node* n = a.as_node();
      return n && is(*n, "PARAMETER") && first_text(*n) == "Scale_Factor";
    });
    add_parameters(*top, {{"Standard_Parallel_1", 0.0}, {"Auxiliary_Sphere_Type", 0.0}});
  }
  if (known->ogc == "Krovak") {
    if (krovak_east_north) add_parameters(*top, {{"X_Scale", -1.0}, {"Y_Scale", 1.0}, {"XY_Plane_Rotation", 90.0}});
    else add_parameters(*top, {{"X_Scale", 1.0}, {"Y_Scale", 1.0}, {"XY_Plane_Rotation", 0.0}});
  }
  rename(*projection, esri_method);
  return write(*top);
}

}  // namespace gorvex::crs::wkt
