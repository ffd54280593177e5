// The registration table of the core's own projections: +proj name to
// constructor. Names outside this table go to the kxprojection fallback.
#include <cstdio>

#include "core/crs/projections/projections.h"

namespace gorvex::crs {

namespace {

struct Registered {
  std::string_view name;
  ProjFactory make;
};

constexpr Registered kProjections[] = {
    {"tmerc", projections::make_tmerc},        // extended transverse Mercator
    {"etmerc", projections::make_tmerc},       //
    {"utm", projections::make_utm},            // tmerc with the zone rule
    {"lcc", projections::make_lcc},            // Lambert conformal conic
    {"merc", projections::make_merc},          // Mercator
    {"stere", projections::make_stere},        // stereographic
    {"ups", projections::make_ups},            // stere at a pole with the UPS constants
    {"sterea", projections::make_sterea},      // double stereographic
    {"aea", projections::make_aea},            // Albers equal-area conic
    {"laea", projections::make_laea},          // Lambert azimuthal equal-area
    {"cea", projections::make_cea},            // cylindrical equal-area
    {"eqearth", projections::make_eqearth},    // Equal Earth
    {"eqc", projections::make_eqc},            // equidistant cylindrical
    {"cass", projections::make_cass},          // Cassini-Soldner
    {"poly", projections::make_poly},          // American polyconic
    {"ortho", projections::make_ortho},        // orthographic
    {"col_urban", projections::make_col_urban},  // Colombia urban
    {"somerc", projections::make_somerc},      // Swiss oblique Mercator
    {"omerc", projections::make_omerc},        // Hotine oblique Mercator
    {"krovak", projections::make_krovak},      // Krovak
    {"mod_krovak", projections::make_mod_krovak},  // Krovak Modified
    {"labrd", projections::make_labrd},        // Laborde
    {"nzmg", projections::make_nzmg},          // New Zealand Map Grid
    {"aeqd", projections::make_aeqd},          // azimuthal equidistant
    {"webmerc", projections::make_webmerc},    // Web Mercator on the sphere of a
    {"gstmerc", projections::make_gstmerc},    // Gauss-Schreiber transverse Mercator
    {"ob_tran", projections::make_ob_tran},    // any of these (or longlat) about a rotated pole
};

}  // namespace

ProjFactory find_projection(std::string_view name) {
  for (const auto& r : kProjections)
    if (r.name == name) return r.make;
  return nullptr;
}

const std::vector<std::string_view>& projection_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> v;
    for (const auto& r : kProjections) v.push_back(r.name);
    return v;
  }();
  return names;
}

namespace projections {

std::string debug_fields(std::string_view type, std::initializer_list<std::pair<const char*, double>> fields) {
  std::string out(type);
  out += " {";
  bool first = true;
  for (const auto& [name, value] : fields) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", value);
    out += first ? " " : ", ";
    out += name;
    out += ": ";
    out += buf;
    first = false;
  }
  out += " }";
  return out;
}

}  // namespace projections

}  // namespace gorvex::crs
