#include "core/pointcloud/convert.h"

#include "core/dataset.h"
#include "core/formats.h"
#include "core/pointcloud/reader.h"

namespace gorvex::pointcloud {

Result<void> convert(std::string_view source, std::string_view destination, const ConvertOptions& o) {
  KX_ASSIGN_OR_RETURN(PointCloudReader reader, read::open_points(source));
  KX_ASSIGN_OR_RETURN(PointCloud cloud, reader.read(o.read));
  if (o.a_srs) {
    // The assigned CRS replaces the file's whole CRS, its vertical part too.
    cloud.crs = *o.a_srs;
    cloud.vertical_epsg.reset(), cloud.vertical_crs.reset(), cloud.vertical_wkt.reset();
  }
  if (o.t_srs) KX_RETURN_IF_ERROR(cloud.reproject(*o.t_srs));
  if (o.write.format || point_format_for_path(destination)) return write::write_points(cloud, destination, o.write);
  if (!formats::for_extension<formats::VectorDriver>(destination)) {
    return kxbase::Err(Error::invalid_argument("cannot tell the output format of '" + std::string(destination) +
                                               "': use .las, .laz, .copc.laz or a vector format"));
  }
  KX_ASSIGN_OR_RETURN(kxvector::Layer layer, to_layer(cloud, o.layer));
  return dataset::write_vector(std::span<const kxvector::Layer>(&layer, 1), destination, VectorWriteOptions{});
}

}  // namespace gorvex::pointcloud
