// The polygon mask of warp: polygons collected from vector layers, carried
// into a source's pixel grid and rasterized on pixel centres (even-odd rule
// per polygon), and the output extent a cutline gives.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "core/crs/spatial_ref.h"
#include "core/error.h"
#include "core/ops/warp/transformer.h"
#include "vector_lib/geometry.h"
#include "vector_lib/layer.h"

namespace gorvex::ops::warp {

using CutlineRing = std::vector<std::array<double, 2>>;
using CutlinePolygon = std::vector<CutlineRing>;  // exterior first, then holes

struct Cutline {
  std::vector<CutlinePolygon> polygons;
  std::optional<crs::SpatialRef> crs;  // none: the CRS of each source

  // The polygons of every layer, in order; the CRS of the first layer that
  // has one. InvalidArgument "the cutline has no polygons".
  static Result<Cutline> from_vector(const std::vector<kxvector::Layer>& layers);
  // The polygons of a GeoJSON document. With a "crs" member, the CRS it
  // names. Without one, EPSG:4326 when every vertex is a longitude and
  // latitude (|x| <= 180, |y| <= 90), as RFC 7946 has it; otherwise the
  // coordinates are taken in each source's CRS (projected coordinates
  // written without a "crs" member, as tools often save them).
  static Result<Cutline> from_geojson(const kxvector::Layer& layer, bool crs_member);

  // Every vertex through f; Crs "cannot transform the cutline" at the first
  // vertex f cannot map.
  Result<std::vector<CutlinePolygon>> map(
      const std::function<std::optional<std::array<double, 2>>(double, double)>& f) const;
};

// Appends the polygons of one geometry (polygons, multipolygon members,
// collections recursively); points and lines are ignored.
void collect_polygons(const kxvector::Geometry& g, std::vector<CutlinePolygon>& out);

// One byte per source pixel, 1 inside the cutline.
Result<std::vector<uint8_t>> cutline_mask(const Cutline& cutline, const Geotransform& src_gt,
                                          const crs::SpatialRef& src_srs, uint64_t width, uint64_t height);

// Rasterizes polygons already in pixel coordinates (column, row).
std::vector<uint8_t> rasterize_pixel_polygons(const std::vector<CutlinePolygon>& polygons, uint64_t width,
                                              uint64_t height);

// [min x, min y, max x, max y] of the cutline in the target CRS, snapped
// inward to the first source's grid when no reprojection is needed and no
// tr is given.
Result<std::array<double, 4>> crop_extent(const Cutline& cutline, const Geotransform& first_gt,
                                          const crs::SpatialRef& first_srs, const crs::SpatialRef& target,
                                          bool tr_given);

}  // namespace gorvex::ops::warp
