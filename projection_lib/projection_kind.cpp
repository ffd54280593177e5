#include "projection_lib/projection_kind.h"

#include <array>

#include "base/number_format.h"

namespace kxprojection {

namespace {

constexpr std::array<std::string_view, kProjectionKindCount> kNames = {
#define KX_TAG_NAME_(n, name) #name,
    KX_PROJECTION_KINDS(KX_TAG_NAME_)
#undef KX_TAG_NAME_
};

std::string num(double v) { return kxbase::format_shortest_debug(v); }

std::string opt(const std::optional<double>& v) { return v ? "Some(" + num(*v) + ")" : "None"; }
std::string flag(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string_view projection_kind_name(ProjectionTag tag) {
  const size_t i = static_cast<size_t>(tag);
  return i < kNames.size() ? kNames[i] : std::string_view("Unknown");
}

std::optional<ProjectionTag> projection_tag_from_name(std::string_view name) {
  for (size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<ProjectionTag>(i);
  }
  return std::nullopt;
}

ProjectionKind ProjectionKind::plain(ProjectionTag tag) {
  ProjectionKind k;
  k.tag = tag;
  return k;
}

ProjectionKind ProjectionKind::geostationary(double satellite_height, bool sweep_x) {
  ProjectionKind k = plain(ProjectionTag::Geostationary);
  k.satellite_height = satellite_height;
  k.sweep_x = sweep_x;
  return k;
}

ProjectionKind ProjectionKind::utm(uint8_t zone, bool south) {
  ProjectionKind k = plain(ProjectionTag::Utm);
  k.zone = zone;
  k.south = south;
  return k;
}

ProjectionKind ProjectionKind::lambert_conformal_conic(double lat1, std::optional<double> lat2) {
  ProjectionKind k = plain(ProjectionTag::LambertConformalConic);
  k.lat1 = lat1;
  k.lat2 = lat2;
  return k;
}

ProjectionKind ProjectionKind::two_parallels(ProjectionTag tag, double lat1, double lat2) {
  ProjectionKind k = plain(tag);
  k.lat1 = lat1;
  k.lat2 = lat2;
  return k;
}

ProjectionKind ProjectionKind::two_point_equidistant(double lon1, double lat1, double lon2,
                                                     double lat2) {
  ProjectionKind k = plain(ProjectionTag::TwoPointEquidistant);
  k.lon1 = lon1;
  k.lat1 = lat1;
  k.lon2 = lon2;
  k.lat2 = lat2;
  return k;
}

ProjectionKind ProjectionKind::hotine_oblique_mercator(double azimuth,
                                                       std::optional<double> rectified_grid_angle) {
  ProjectionKind k = plain(ProjectionTag::HotineObliqueMercator);
  k.azimuth = azimuth;
  k.rectified_grid_angle = rectified_grid_angle;
  return k;
}

ProjectionKind ProjectionKind::laborde(double azimuth) {
  ProjectionKind k = plain(ProjectionTag::Laborde);
  k.azimuth = azimuth;
  return k;
}

ProjectionKind ProjectionKind::one_parallel(ProjectionTag tag, double lat1) {
  ProjectionKind k = plain(tag);
  k.lat1 = lat1;
  return k;
}

ProjectionKind ProjectionKind::lagrange(double lat1, double w) {
  ProjectionKind k = plain(ProjectionTag::Lagrange);
  k.lat1 = lat1;
  k.w = w;
  return k;
}

ProjectionKind ProjectionKind::polar_stereographic(bool north, std::optional<double> lat_ts) {
  ProjectionKind k = plain(ProjectionTag::PolarStereographic);
  k.north = north;
  k.lat_ts = lat_ts;
  return k;
}

ProjectionKind ProjectionKind::with_lat_ts(ProjectionTag tag, double lat_ts) {
  ProjectionKind k = plain(tag);
  k.lat_ts = lat_ts;
  return k;
}

namespace {

// The payload fields of `k` as "name: value, ...", empty for a kind without.
std::string payload_debug(const ProjectionKind& k) {
  switch (k.tag) {
    case ProjectionTag::Geostationary:
      return "satellite_height: " + num(k.satellite_height) + ", sweep_x: " + flag(k.sweep_x);
    case ProjectionTag::Utm:
      return "zone: " + std::to_string(k.zone) + ", south: " + flag(k.south);
    case ProjectionTag::LambertConformalConic:
      return "lat1: " + num(k.lat1) + ", lat2: " + opt(k.lat2);
    case ProjectionTag::AlbersEqualAreaConic:
    case ProjectionTag::Euler:
    case ProjectionTag::Tissot:
    case ProjectionTag::MurdochI:
    case ProjectionTag::MurdochII:
    case ProjectionTag::MurdochIII:
    case ProjectionTag::PerspectiveConic:
    case ProjectionTag::VitkovskyI:
    case ProjectionTag::EquidistantConic:
      return "lat1: " + num(k.lat1) + ", lat2: " + num(k.lat2.value_or(k.lat1));
    case ProjectionTag::TwoPointEquidistant:
      return "lon1: " + num(k.lon1) + ", lat1: " + num(k.lat1) + ", lon2: " + num(k.lon2) +
           ", lat2: " + num(k.lat2.value_or(0));
    case ProjectionTag::HotineObliqueMercator:
      return "azimuth: " + num(k.azimuth) + ", rectified_grid_angle: " +
           opt(k.rectified_grid_angle) + (k.no_rot ? ", no_rot: true" : "");
    case ProjectionTag::CentralConic:
    case ProjectionTag::Loximuthal:
      return "lat1: " + num(k.lat1);
    case ProjectionTag::Laborde:
      return "azimuth: " + num(k.azimuth);
    case ProjectionTag::Lagrange:
      return "lat1: " + num(k.lat1) + ", w: " + num(k.w);
    case ProjectionTag::PolarStereographic:
      return "north: " + flag(k.north) + ", lat_ts: " + opt(k.lat_ts);
    case ProjectionTag::CylindricalEqualArea:
    case ProjectionTag::Equirectangular:
      return "lat_ts: " + num(k.lat_ts.value_or(0));
    case ProjectionTag::Bonne:
    case ProjectionTag::BonneSouthOrientated:
    case ProjectionTag::WagnerIII:
    case ProjectionTag::WinkelI:
    case ProjectionTag::WinkelII:
    case ProjectionTag::WinkelTripel:
      return k.lat_ts ? "lat_ts: " + opt(k.lat_ts) : std::string();
    case ProjectionTag::Hammer:
      return k.w != 0 ? "w: " + num(k.w) : std::string();
    case ProjectionTag::FoucautSinusoidal:
    case ProjectionTag::UrmaevFlatPolarSinusoidal:
      return "n: " + num(k.n);
    case ProjectionTag::UrmaevV:
      return "n: " + num(k.n) + ", q: " + num(k.q) + ", azimuth: " + num(k.azimuth);
    // The special-purpose methods.
    case ProjectionTag::NearSidedPerspective:
      return "satellite_height: " + num(k.satellite_height);
    case ProjectionTag::TiltedPerspective:
      return "satellite_height: " + num(k.satellite_height) + ", tilt: " + num(k.tilt) + ", azimuth: " +
             num(k.azimuth);
    case ProjectionTag::Airy:
      return "lat1: " + num(k.lat1) + (k.flag ? ", no_cut: true" : "");
    case ProjectionTag::RectangularPolyconic:
      return k.lat_ts ? "lat_ts: " + opt(k.lat_ts) : std::string();
    case ProjectionTag::OblatedEqualArea:
      return "m: " + num(k.shape_m) + ", n: " + num(k.shape_n) + ", azimuth: " + num(k.azimuth);
    case ProjectionTag::ObliqueCylindricalEqualArea:
      return k.flag ? "azimuth: " + num(k.azimuth)
                    : "lon1: " + num(k.lon1) + ", lat1: " + num(k.lat1) + ", lon2: " + num(k.lon2) +
                          ", lat2: " + num(k.lat2.value_or(0));
    case ProjectionTag::BipolarConic:
      return k.flag ? "ns: true" : std::string();
    case ProjectionTag::SpaceObliqueMercatorLandsat:
      return "satellite: " + num(k.shape_m) + ", path: " + num(k.shape_n);
    case ProjectionTag::ImwPolyconic:
      return "lat1: " + num(k.lat1) + ", lat2: " + num(k.lat2.value_or(0)) + ", lon1: " + num(k.lon1);
    case ProjectionTag::PeirceQuincuncial: {
      static constexpr std::string_view kLayouts[] = {"diamond",     "square",     "nhemisphere",
                                                      "shemisphere", "horizontal", "vertical"};
      const std::string_view layout = k.layout < std::size(kLayouts) ? kLayouts[k.layout] : "unknown";
      return "layout: " + std::string(layout) + ", scrollx: " + num(k.shape_m) + ", scrolly: " + num(k.shape_n);
    }
    default:
      return {};
  }
}

}  // namespace

std::string_view grid_axes_name(GridAxes axes) {
  switch (axes) {
    case GridAxes::EastNorth: return "EastNorth";
    case GridAxes::WestNorth: return "WestNorth";
    case GridAxes::SouthWest: return "SouthWest";
  }
  return "EastNorth";
}

ProjectionKind ProjectionKind::oriented(GridAxes grid_axes) const {
  ProjectionKind k = *this;
  k.axes = grid_axes;
  return k;
}

std::string ProjectionKind::debug() const {
  const std::string body = payload_debug(*this);
  std::string text(name());
  if (axes == GridAxes::EastNorth) return body.empty() ? text : text + " { " + body + " }";
  const std::string turned = "axes: " + std::string(grid_axes_name(axes));
  return text + " { " + (body.empty() ? turned : body + ", " + turned) + " }";
}

}  // namespace kxprojection
