// Reading a VRT: every band of the virtual grid is computed into memory from
// its sources, which are opened like any other raster (other VRTs included).
#pragma once

#include <string>

#include "core/dataset.h"
#include "core/error.h"
#include "core/ops/vrt_model.h"

namespace gorvex::ops::vrt {

// VRTs that open VRTs are followed this deep at most.
inline constexpr int kMaxNesting = 16;

// Where the source names of a document may lead.
struct SourcePolicy {
  // Names marked relative to the document (all names of a confined one) are
  // joined to this directory or URL prefix (may be empty); other relative
  // names resolve against the working directory.
  std::string base;
  // Set for documents that came from a remote location or an archive: only
  // relative names without ".." components and without a scheme are
  // accepted, so such a document never makes the library read local files.
  bool confined = false;
};

// The document's bands computed into one raster (the raster's nodata is
// band 1's; bands that differ in it each keep their own in the band
// attributes; the first source CRS when the document has none; driver VRT).
// InvalidData "VRT: '{}' has no band {}" for a source band that does not
// exist; "VRT: sources nested too deeply" past kMaxNesting.
Result<RasterDataset> materialize(const VrtDataset& doc, const SourcePolicy& policy);
// The raster's nodata is band 1's; where another band states a different one
// (or none), every band keeps its own in the band attributes, as VRT readers
// read each band with its own.
void keep_band_nodata(const VrtDataset& doc, RasterDataset& ds);
Result<RasterDataset> materialize(const VrtDataset& doc, const std::string& base_dir);

// A local VRT file read, parsed and materialised with its sources taken
// relative to its folder. Io when the file cannot be read or is not UTF-8.
Result<RasterDataset> read_vrt(const std::string& path);
// The same for a local copy of a document that came from elsewhere: names
// resolve against `policy.base`.
Result<RasterDataset> read_vrt(const std::string& path, const SourcePolicy& policy);

}  // namespace gorvex::ops::vrt
