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
  // Relative names are joined to this directory or URL prefix (may be empty).
  std::string base;
  // Set for documents that came from a remote location or an archive: only
  // relative names without ".." components and without a scheme are
  // accepted, so such a document never makes the library read local files.
  bool confined = false;
};

// The document's bands computed into one raster (type and nodata of band 1;
// the first source CRS when the document has none; driver VRT).
// InvalidData "VRT: '{}' has no band {}" for a source band that does not
// exist; "VRT: sources nested too deeply" past kMaxNesting.
Result<RasterDataset> materialize(const VrtDataset& doc, const SourcePolicy& policy);
Result<RasterDataset> materialize(const VrtDataset& doc, const std::string& base_dir);

// A local VRT file read, parsed and materialised with its sources taken
// relative to its folder. Io when the file cannot be read or is not UTF-8.
Result<RasterDataset> read_vrt(const std::string& path);
// The same for a local copy of a document that came from elsewhere: names
// resolve against `policy.base`.
Result<RasterDataset> read_vrt(const std::string& path, const SourcePolicy& policy);

}  // namespace gorvex::ops::vrt
