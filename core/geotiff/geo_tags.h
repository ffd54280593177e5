// GeoTags: the geo information of a TIFF file's first image directory.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "raster_lib/crs_info.h"
#include "raster_lib/raster.h"

namespace gorvex::geotiff {

struct GeoTags {
  // GDAL-order affine transform as stored (origin x, pixel width, row
  // rotation, origin y, column rotation, pixel height); not corrected for
  // pixel-is-point.
  std::optional<std::array<double, 6>> geo_transform;
  // GDAL_NODATA (tag 42113), or band 1's value in the side file.
  std::optional<double> nodata;
  // Where the side file ("<path>.aux.xml") states nodata band by band: each
  // band's value there (band 1 first; none: the band has GDAL_NODATA's,
  // `tag_nodata`). Empty otherwise.
  std::vector<std::optional<double>> band_nodata;
  std::optional<double> tag_nodata;
  // Dataset items of GDAL_METADATA (tag 42112), in file order.
  kxraster::Metadata metadata;
  // The GDAL_METADATA text as stored (its band items are read once the
  // band count is known).
  std::string gdal_metadata;
  // ExtraSamples (tag 338) of the first image: what each sample past the
  // photometric ones is (0 unspecified, 1 associated alpha, 2 unassociated).
  std::vector<uint16_t> extra_samples;
  // File offsets of the 2-byte value field of every PhotometricInterpretation
  // entry holding 3 (palette), first directory first.
  std::vector<uint64_t> palette_offsets;
  // PROJ string built from user-defined GeoKeys.
  std::optional<std::string> proj;
  // The name the citation gives a CRS of user-defined GeoKeys.
  std::optional<std::string> name;
  // The EPSG geographic CRS (GeographicTypeGeoKey) under user-defined
  // projection keys: its datum, which the PROJ string cannot name (NAD83(HARN)
  // is GRS 1980 without a shift, as NAD 83 is), replaces the string's.
  std::optional<uint32_t> geographic;
  // The EPSG geographic CRS of a registry datum (GeogGeodeticDatumGeoKey)
  // under a user-defined geographic system: its DATUM node (the datum's name
  // and code) replaces the one built from the figures, so that readers of
  // the WKT apply that datum's shift rather than none.
  std::optional<uint32_t> datum_geographic;
  // CRS record found by identification.
  std::optional<kxraster::CrsInfo> crs;
  // EPSG code from the GeoKeys.
  std::optional<uint32_t> epsg;
  bool pixel_is_point = false;
  bool little_endian = false;
  // Tie points without a pixel scale or a matrix are ground control points,
  // not a grid: the image has no geotransform and the GeoKeys' CRS is the
  // points' own. Their (column, row, 0, x, y, z) sextets, as stored.
  std::vector<double> gcps;

  // Whether the image is placed by ground control points only.
  bool gcps_only() const { return !geo_transform && !gcps.empty(); }

  // The raster's CRS record: the EPSG code's record, else the PROJ string's,
  // else the identified record, else an empty one (also where the GeoKeys
  // describe ground control points rather than a grid).
  kxraster::CrsInfo crs_info() const;
};

// What the PAM side file beside a local TIFF ("<path>.aux.xml") states in
// place of the tags: a CRS the GeoKeys cannot state, and the nodata of
// bands whose value is not GDAL_NODATA's (which holds one for all bands).
void take_side_file(GeoTags& tags, std::string_view path);

}  // namespace gorvex::geotiff
