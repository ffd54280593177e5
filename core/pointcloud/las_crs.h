// LAS coordinate reference systems: the "LASF_Projection" records (GeoTIFF
// GeoKeys 34735-34737 or OGC WKT 2112) read into a SpatialRef with an
// optional vertical CRS, and the records written for a SpatialRef.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/crs/spatial_ref.h"
#include "core/pointcloud/las_header.h"

namespace gorvex::pointcloud {

struct LasCrs {
  crs::SpatialRef crs;  // horizontal (or only) CRS; empty when none is stated
  std::optional<std::string> vertical_crs;
  std::optional<uint32_t> vertical_epsg;
  std::optional<std::string> vertical_wkt;  // the vertical node as read (WKT records only)
};

struct PointCloud;

namespace las_crs {

// The CRS of a header's projection records. Never fails: unreadable pieces
// count as absent. WKT from the file is stored as text, never resolved
// against the file system.
LasCrs header_crs(const LasHeader& header);

// The projection records for `ref` (GeoKeys, or WKT when wanted or when the
// CRS has no GeoKeys form; user-defined GeoKeys, and a code whose text
// lists its grid's axes otherwise than the registry, with a WKT record
// beside them) and whether they are the one WKT record.
// `vertical`: the vertical part of a compound CRS, written as the
// VerticalCSTypeGeoKey and as the second member of a compound WKT.
struct Vertical {
  std::optional<uint32_t> epsg;
  std::optional<std::string> name;
  std::optional<std::string> wkt;
};
std::pair<std::vector<Vlr>, bool> crs_vlrs(const crs::SpatialRef& ref, bool want_wkt, const Vertical& vertical = {});
Vertical vertical_of(const PointCloud& cloud);

// The first bracketed WKT node starting with `keyword` (which ends in "[");
// none when absent or unclosed.
std::optional<std::string_view> bracketed(std::string_view text, std::string_view keyword);

}  // namespace las_crs

}  // namespace gorvex::pointcloud
