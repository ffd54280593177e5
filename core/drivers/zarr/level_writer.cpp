// One resolution level of a store: the data array, its coordinate arrays and
// (CF) the grid-mapping array, with the chosen convention's attributes.
#include <bit>
#include <cmath>
#include <cstring>

#include "core/crs/spatial_ref.h"
#include "core/crs/wkt1_writer.h"
#include "core/drivers/common/crs_text.h"
#include "core/drivers/zarr/writer.h"
#include "core/ops/vrt_model.h"

namespace gorvex::drivers::zarr {
namespace {

// The OGC definition URI of an EPSG code, version 0.
constexpr const char* kOgcEpsgPrefix = "http://www.opengis.net/def/crs/EPSG/0/";

void record(Json& consolidated, const std::string& key_prefix, const std::vector<std::pair<std::string, Json>>& docs) {
  for (const auto& [name, doc] : docs) set_member(consolidated, key_prefix + name, doc);
}

std::vector<uint8_t> f64_bytes(const std::vector<double>& v) {
  std::vector<uint8_t> out(v.size() * 8);
  std::memcpy(out.data(), v.data(), out.size());  // little-endian platform
  return out;
}

bool starts_geogcs(const std::optional<std::string>& w) { return w && w->size() >= 6 && w->compare(0, 6, "GEOGCS") == 0; }

}  // namespace

Result<void> write_level(const std::string& dir, const std::string& name, const kxraster::Raster& r,
                         std::optional<double> nodata, const std::optional<std::string>& compress, bool v3,
                         GeoreferencingConvention conv, Json& consolidated, const std::string& prefix,
                         const Json& packing) {
  const bool cf = conv == GeoreferencingConvention::Cf;
  const std::string yname = cf ? "y" : "Y", xname = cf ? "x" : "X";
  const uint64_t rows = r.rows, cols = r.cols, bands = r.bands;
  const crs::SpatialRef ref = common::spatial_ref(r.crs);
  const bool has_crs = ref.wkt || ref.proj || ref.epsg;
  const std::optional<std::string> gdal_wkt = has_crs ? crs::wkt::file_wkt(ref) : std::nullopt;

  NewArray data;
  data.fill_value = nodata;
  if (bands == 1) {
    data.shape = {rows, cols};
    data.chunk_shape = {std::min<uint64_t>(rows, 256), std::min<uint64_t>(cols, 256)};
    data.dimension_names = Json::array({yname, xname});
  } else {
    data.shape = {bands, rows, cols};
    data.chunk_shape = {1, std::min<uint64_t>(rows, 256), std::min<uint64_t>(cols, 256)};
    data.dimension_names = Json::array({"Band", yname, xname});
  }
  Json attrs = packing.is_object() ? packing : Json::object();
  if (cf) {
    attrs["grid_mapping"] = "spatial_ref";
    attrs["coordinates"] = "spatial_ref";
  } else {
    if (has_crs) {
      Json c = Json::object();
      if (gdal_wkt) c["wkt"] = *gdal_wkt;
      if (ref.epsg) c["url"] = kOgcEpsgPrefix + std::to_string(*ref.epsg);
      attrs["_CRS"] = c;
    }
    if (conv == GeoreferencingConvention::SpatialProj) {
      Json list = Json::array();
      if (has_crs) {
        list.push_back(convention("proj", kProjUuid));
        proj_attrs(ref, attrs);
      }
      list.push_back(convention("spatial", kSpatialUuid));
      spatial_attrs(r, "Y", "X", attrs);
      set_member(attrs, "zarr_conventions", list);
    }
  }
  data.attributes = attrs;
  // The raster's samples are band-sequential, north row first, in native
  // (little-endian) order: exactly the array's C-order bytes.
  static_assert(std::endian::native == std::endian::little);
  data.data = std::span<const uint8_t>(static_cast<const uint8_t*>(r.data.bytes()), r.data.byte_len());
  data.data_type = r.data_type;
  KX_ASSIGN_OR_RETURN(auto docs, write_array(dir + "/" + name, data, compress, v3));
  record(consolidated, prefix + name + "/", docs);

  // CF coordinate attributes need to know whether the CRS is geographic.
  bool geographic = false;
  if (cf) {
    std::optional<std::string> text;
    if (ref.epsg)
      if (auto e = crs::SpatialRef::from_epsg(*ref.epsg); e.ok()) text = e->to_wkt();
    geographic = starts_geogcs(text) || starts_geogcs(gdal_wkt);
  }
  const double top = static_cast<double>(rows) * r.cell_size_y + r.y_min;
  std::vector<double> xs(cols), ys(rows);
  for (uint64_t i = 0; i < cols; ++i) xs[i] = (static_cast<double>(i) + 0.5) * r.cell_size_x + r.x_min;
  for (uint64_t i = 0; i < rows; ++i) ys[i] = top - (static_cast<double>(i) + 0.5) * r.cell_size_y;
  for (int axis = 0; axis < 2; ++axis) {
    const bool is_x = axis == 0;
    const std::string& nm = is_x ? xname : yname;
    const std::vector<uint8_t> coord = f64_bytes(is_x ? xs : ys);
    NewArray c;
    c.fill_value = v3 ? std::optional<double>(std::nan("")) : std::nullopt;
    c.dimension_names = Json::array({nm});
    c.shape = {is_x ? cols : rows};
    c.chunk_shape = c.shape;
    c.data = coord;
    c.data_type = kxraster::DataType::F64;
    c.attributes = Json::object();
    if (cf) {
      if (geographic) {
        c.attributes["standard_name"] = is_x ? "longitude" : "latitude";
        c.attributes["long_name"] = is_x ? "longitude" : "latitude";
        c.attributes["units"] = is_x ? "degrees_east" : "degrees_north";
      } else {
        c.attributes["standard_name"] = is_x ? "projection_x_coordinate" : "projection_y_coordinate";
        c.attributes["long_name"] = is_x ? "x coordinate of projection" : "y coordinate of projection";
        c.attributes["units"] = "metre";
      }
      c.attributes["axis"] = is_x ? "X" : "Y";
    }
    KX_ASSIGN_OR_RETURN(auto cdocs, write_array(dir + "/" + nm, c, std::nullopt, v3));
    record(consolidated, prefix + nm + "/", cdocs);
  }
  if (cf) {
    NewArray g;
    g.fill_value = 0.0;
    g.dimension_names = Json::array();
    g.attributes = Json::object();
    if (gdal_wkt) {
      g.attributes["crs_wkt"] = *gdal_wkt;
      g.attributes["spatial_ref"] = *gdal_wkt;
    }
    g.attributes["GeoTransform"] = ops::vrt::fmt_number(r.x_min) + " " + ops::vrt::fmt_number(r.cell_size_x) + " 0 " +
                                   ops::vrt::fmt_number(top) + " 0 " + ops::vrt::fmt_number(-r.cell_size_y);
    const std::vector<uint8_t> zero(8, 0);
    g.data = zero;
    g.data_type = kxraster::DataType::I64;
    KX_ASSIGN_OR_RETURN(auto gdocs, write_array(dir + "/spatial_ref", g, std::nullopt, v3));
    record(consolidated, prefix + "spatial_ref/", gdocs);
  }
  return {};
}

}  // namespace gorvex::drivers::zarr
