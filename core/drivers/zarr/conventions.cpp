// The zarr-conventions attribute builders: "zarr_conventions" entries and the
// "proj:" and "spatial:" members of the SPATIAL_PROJ convention.
#include <cmath>

#include "core/crs/wkt1_writer.h"
#include "core/drivers/vector/projjson/projjson.h"
#include "core/drivers/zarr/writer.h"

namespace gorvex::drivers::zarr {
namespace {

// Where the zarr-conventions specifications are published, release v0.1.
constexpr const char* kSchemaHost = "https://raw.githubusercontent.com/zarr-conventions/";
constexpr const char* kSpecHost = "https://github.com/zarr-conventions/";

Json number(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

}  // namespace

void set_member(Json& obj, const std::string& key, Json value) {
  if (!obj.is_object()) obj = Json::object();
  obj[key] = std::move(value);  // ordered_json keeps an existing member's place
}

Json convention(const std::string& name, const std::string& uuid) {
  Json e = Json::object();
  e["schema_url"] = std::string(kSchemaHost) + name + "/refs/tags/v0.1/schema.json";
  e["spec_url"] = std::string(kSpecHost) + name + "/blob/v0.1/README.md";
  e["uuid"] = uuid;
  e["name"] = name;
  e["description"] = name == "spatial" ? "Spatial coordinate information"
                     : name == "proj"  ? "Coordinate reference system information for geospatial data"
                                       : "Multiscale layout of zarr datasets";
  return e;
}

void proj_attrs(const crs::SpatialRef& ref, Json& attrs) {
  if (ref.epsg) {
    set_member(attrs, "proj:code", "EPSG:" + std::to_string(*ref.epsg));
    return;
  }
  if (const auto wkt = crs::wkt::file_wkt(ref))
    if (auto pj = projjson::from_wkt1(*wkt, std::nullopt)) set_member(attrs, "proj:projjson", std::move(*pj));
}

void spatial_attrs(const kxraster::Raster& r, const std::string& ydim, const std::string& xdim, Json& attrs) {
  const double rows = static_cast<double>(r.rows), cols = static_cast<double>(r.cols);
  const double y_max = r.y_min + rows * r.cell_size_y;
  set_member(attrs, "spatial:dimensions", Json::array({ydim, xdim}));
  set_member(attrs, "spatial:registration", "pixel");
  set_member(attrs, "spatial:transform_type", "affine");
  set_member(attrs, "spatial:transform", Json::array({number(r.cell_size_x), number(0.0), number(r.x_min), number(0.0),
                                                      number(-r.cell_size_y), number(y_max)}));
  set_member(attrs, "spatial:shape", Json::array({static_cast<uint64_t>(r.rows), static_cast<uint64_t>(r.cols)}));
  set_member(attrs, "spatial:bbox", Json::array({number(r.x_min), number(y_max - rows * r.cell_size_y),
                                                 number(r.x_min + cols * r.cell_size_x), number(y_max)}));
}

}  // namespace gorvex::drivers::zarr
