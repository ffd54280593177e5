// The CRS of a netCDF variable: the WKT of its CF grid-mapping variable, else
// the grid mapping's CF parameters as a PROJ definition, else WGS 84 when
// its x and y coordinates are in degrees east and north.
#include <cmath>

#include "base/text.h"
#include "core/crs/spatial_ref.h"
#include "core/drivers/common/crs_text.h"
#include "core/drivers/common/number_list.h"
#include "core/drivers/netcdf/reader_steps.h"

namespace gorvex::drivers::netcdf {

namespace {

// Numbers of PROJ texts: as in the metadata, but NaN as "NaN".
std::string num(double v) { return std::isnan(v) ? "NaN" : number_text(v); }

std::optional<double> number(const Variable& v, std::string_view name) {
  const Attribute* a = v.attr(name);
  return a ? a->value.first_number() : std::nullopt;
}

// The units of the variable named `name` begin with the 9-byte prefix, in
// any ASCII letter case.
bool units_start_with(const FileModel& model, std::string_view name, std::string_view prefix) {
  const Variable* v = model.find(name);
  if (!v) return false;
  const Attribute* units = v->attr("units");
  if (!units) return false;
  const auto text = units->value.as_text();
  return text && kxbase::ascii_istarts_with(*text, prefix);
}

std::optional<kxraster::CrsInfo> wgs84() {
  auto r = crs::SpatialRef::from_epsg(4326);
  if (!r.ok()) return std::nullopt;
  return r->to_crs_info();
}

}  // namespace

const Variable* grid_mapping_variable(const FileModel& model, const Variable& data) {
  const Attribute* a = data.attr("grid_mapping");
  if (!a) return nullptr;
  const auto text = a->value.as_text();
  if (!text) return nullptr;
  const std::vector<std::string_view> words = common::split_words(*text);
  return model.find(words.empty() ? std::string_view() : words[0]);
}

std::optional<std::string> cf_definition(const Variable& gm) {
  const auto name_attr = gm.attr("grid_mapping_name");
  const std::optional<std::string> name = name_attr ? name_attr->value.as_text() : std::nullopt;
  if (!name) return std::nullopt;

  const std::optional<double> semi_major = number(gm, "semi_major_axis");
  const std::optional<double> radius = number(gm, "earth_radius");
  const double a = semi_major ? *semi_major : radius ? *radius : 6378137.0;
  std::optional<double> rf = number(gm, "inverse_flattening");
  if (rf && !(*rf > 0)) rf.reset();  // 0 stands for a sphere written carelessly
  std::string ell;
  if (rf) ell = "+a=" + num(a) + " +rf=" + num(*rf);
  else if (const auto b = number(gm, "semi_minor_axis")) ell = "+a=" + num(a) + " +b=" + num(*b);
  else if (radius) ell = "+R=" + num(*radius);
  else ell = "+datum=WGS84";

  const double x0 = number(gm, "false_easting").value_or(0);
  const double y0 = number(gm, "false_northing").value_or(0);
  const double lat0 = number(gm, "latitude_of_projection_origin").value_or(0);
  std::optional<double> lon0 = number(gm, "longitude_of_central_meridian");
  if (!lon0) lon0 = number(gm, "longitude_of_projection_origin");
  if (!lon0) lon0 = number(gm, "straight_vertical_longitude_from_pole");
  const double lon = lon0.value_or(0);
  std::vector<double> parallels;
  if (const Attribute* sp = gm.attr("standard_parallel"); sp && sp->value.kind == AttrValue::Kind::Numbers)
    parallels = sp->value.numbers;
  const std::string xy = "+x_0=" + num(x0) + " +y_0=" + num(y0);
  const double lat1 = parallels.empty() ? lat0 : parallels[0];
  const double lat2 = parallels.size() < 2 ? lat1 : parallels[1];
  auto scale = [&](std::string_view attr) { return num(number(gm, attr).value_or(1)); };

  if (*name == "mercator") {
    if (!parallels.empty())
      return "+proj=merc +lat_ts=" + num(parallels[0]) + " +lon_0=" + num(lon) + " " + xy + " " + ell;
    return "+proj=merc +lon_0=" + num(lon) + " +k=" + scale("scale_factor_at_projection_origin") + " " + xy + " " +
           ell;
  }
  if (*name == "sinusoidal") return "+proj=sinu +lon_0=" + num(lon) + " " + xy + " " + ell;
  if (*name == "latitude_longitude") {
    if (std::fabs(a - 6378137.0) < 1e-6 && (!rf || std::fabs(*rf - 298.257223563) < 1e-6)) return "EPSG:4326";
    return "+proj=longlat " + ell;
  }
  if (*name == "transverse_mercator")
    return "+proj=tmerc +lat_0=" + num(lat0) + " +lon_0=" + num(lon) +
           " +k=" + scale("scale_factor_at_central_meridian") + " " + xy + " " + ell;
  if (*name == "polar_stereographic") {
    if (!parallels.empty())
      return "+proj=stere +lat_0=" + num(lat0) + " +lat_ts=" + num(parallels[0]) + " +lon_0=" + num(lon) + " " + xy +
             " " + ell;
    return "+proj=stere +lat_0=" + num(lat0) + " +lon_0=" + num(lon) +
           " +k=" + scale("scale_factor_at_projection_origin") + " " + xy + " " + ell;
  }
  if (*name == "lambert_conformal_conic")
    return "+proj=lcc +lat_1=" + num(lat1) + " +lat_2=" + num(lat2) + " +lat_0=" + num(lat0) + " +lon_0=" + num(lon) +
           " " + xy + " " + ell;
  if (*name == "albers_conical_equal_area")
    return "+proj=aea +lat_1=" + num(lat1) + " +lat_2=" + num(lat2) + " +lat_0=" + num(lat0) + " +lon_0=" + num(lon) +
           " " + xy + " " + ell;
  if (*name == "geostationary") {
    // The satellite's height above the ellipsoid, and the axis the scanner
    // sweeps (GOES: x; Meteosat: y, PROJ's default).
    const auto height = number(gm, "perspective_point_height");
    if (!height) return std::nullopt;
    std::string sweep = "y";
    if (const Attribute* s = gm.attr("sweep_angle_axis")) {
      if (const auto t = s->value.as_text()) sweep = *t;
    } else if (const Attribute* f = gm.attr("fixed_angle_axis")) {
      if (const auto t = f->value.as_text()) sweep = *t == "x" ? "y" : "x";
    }
    if (sweep != "x" && sweep != "y") return std::nullopt;
    return "+proj=geos +h=" + num(*height) + " +lon_0=" + num(lon) + " +sweep=" + sweep + " " + xy + " " + ell;
  }
  if (*name == "lambert_azimuthal_equal_area")
    return "+proj=laea +lat_0=" + num(lat0) + " +lon_0=" + num(lon) + " " + xy + " " + ell;
  if (*name == "rotated_latitude_longitude") {
    // The grid's north pole in geographic coordinates and the grid longitude
    // of the geographic north pole: a rotation about the pole, whose grid
    // meridian 0 lies opposite the pole's meridian.
    const auto pole_lat = number(gm, "grid_north_pole_latitude");
    const auto pole_lon = number(gm, "grid_north_pole_longitude");
    if (!pole_lat || !pole_lon) return std::nullopt;
    const double grid_lon = number(gm, "north_pole_grid_longitude").value_or(0);
    return "+proj=ob_tran +o_proj=longlat +o_lon_p=" + num(grid_lon) + " +o_lat_p=" + num(*pole_lat) +
           " +lon_0=" + num(180.0 + *pole_lon) + " " + ell;
  }
  return std::nullopt;
}

std::optional<kxraster::CrsInfo> grid_mapping_crs(const FileModel& model, const Variable& data,
                                                  const Variable* gm) {
  if (!gm) {
    // Files of older xarray writers keep the CRS as a "crs" text (a PROJ
    // string or WKT) on the data variable itself.
    if (const Attribute* a = data.attr("crs"))
      if (const auto text = a->value.as_text(); text && !model.find(*text))
        if (auto crs = common::crs_from_text(*text)) return crs;
    const size_t n = data.dims.size();
    if (n >= 2 && units_start_with(model, data.dims[n - 1].name, "degrees_e") &&
        units_start_with(model, data.dims[n - 2].name, "degrees_n"))
      return wgs84();
    return std::nullopt;
  }
  for (const char* key : {"crs_wkt", "spatial_ref"}) {
    if (const Attribute* a = gm->attr(key))
      // Text from the file: read by the parser that never opens files.
      if (const auto text = a->value.as_text()) return common::crs_from_text(*text);
  }
  if (gm->attrs.empty()) return std::nullopt;
  const std::optional<std::string> def = cf_definition(*gm);
  if (!def) return std::nullopt;
  if (*def == "EPSG:4326") return wgs84();
  auto ref = crs::SpatialRef::from_proj4(*def);
  if (!ref.ok()) return std::nullopt;
  return ref->to_crs_info();
}

}  // namespace gorvex::drivers::netcdf
