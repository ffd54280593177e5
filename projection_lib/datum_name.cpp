#include "projection_lib/datum_name.h"

#include "base/number_format.h"
#include "projection_lib/proj_string/datum_resolution.h"

namespace kxprojection {

namespace {

// A shift figure as the +towgs84 list would give it: nine decimals at most
// (a scale read back from parts per million is 6.699999999915107, not 6.7),
// and no "-0".
std::string figure(double v) {
  std::string text = kxbase::format_fixed_trimmed(v, 9);
  return text == "-0" ? "0" : text;
}

}  // namespace

bool is_unnamed_datum(std::string_view name) {
  return name.empty() || name == "Custom" || name == "unknown" || name == "Unknown";
}

std::string unnamed_datum_name(const Datum& datum) {
  const Ellipsoid& e = datum.ellipsoid;
  // PROJ names the ellipsoid by its figure, whatever name it was given.
  std::string_view ellipsoid = proj_string::proj_ellipsoid_name(e).value_or(e.name);
  if (ellipsoid.empty() || ellipsoid == "Custom" || ellipsoid == "Sphere") ellipsoid = "unnamed";
  std::string name = "Unknown based on " + std::string(ellipsoid) + " ellipsoid";
  const DatumTransform& t = datum.transform;
  if (t.kind == DatumTransformKind::ThreeParameter || t.kind == DatumTransformKind::Helmert) {
    // PROJ repeats the +towgs84 list: position-vector rotations, and seven
    // numbers whenever seven were given.
    HelmertParams h = t.helmert;
    if (h.convention == HelmertConvention::CoordinateFrame) h.rx = -h.rx, h.ry = -h.ry, h.rz = -h.rz;
    name += " using towgs84=" + figure(h.tx) + "," + figure(h.ty) + "," + figure(h.tz);
    if (t.kind == DatumTransformKind::Helmert)
      for (double v : {h.rx, h.ry, h.rz, h.ds}) name += "," + figure(v);
  } else if (t.kind == DatumTransformKind::Molodensky) {
    name += " using towgs84=" + figure(t.dx) + "," + figure(t.dy) + "," + figure(t.dz);
  }
  return name;
}

std::string written_datum_name(const Datum& datum) {
  return is_unnamed_datum(datum.name) ? unnamed_datum_name(datum) : std::string(datum.name);
}

}  // namespace kxprojection
