// Mosaics: the virtual mosaic builder (a VRT document over north-up sources
// in one CRS, computed from their grids alone) and the in-memory mosaic,
// which builds that document and draws it from the sources already in memory.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crs/spatial_ref.h"
#include "core/dataset.h"
#include "core/error.h"
#include "core/ops/nodata.h"
#include "core/ops/toolkit.h"
#include "core/ops/vrt_model.h"

namespace gorvex::ops::mosaic {

// One input: its path text (or the name given to an in-memory raster) and
// the dataset, borrowed.
struct MosaicSource {
  std::string name;
  const RasterDataset* dataset = nullptr;
};

struct ResolutionStrategy {
  enum class Kind : uint8_t { Average, Highest, Lowest, Explicit };
  Kind kind = Kind::Average;
  double xres = 0, yres = 0;  // Explicit only

  static ResolutionStrategy explicit_size(double x, double y) { return {Kind::Explicit, x, y}; }
  // "average", "highest", "lowest" after ASCII lower-casing. InvalidArgument
  // "unknown resolution strategy '{}' (highest, lowest, average)".
  static Result<ResolutionStrategy> parse(std::string_view text);
};

struct MosaicOptions {
  std::optional<std::array<double, 4>> te;  // min x, min y, max x, max y
  ResolutionStrategy resolution;
  std::vector<size_t> bands;  // from 1; empty: all (or [1] with separate)
  warp::Nodata srcnodata;
  warp::Nodata dstnodata;
  std::optional<crs::SpatialRef> t_srs;
  bool tap = false;
  bool separate = false;
  Resampling resampling = Resampling::Nearest;
};

// The path made absolute against the working directory without touching the
// file system ("" counts as "."); unchanged when that cannot be done.
std::string absolute(std::string_view path);

// The virtual mosaic of the sources. With a VRT directory, sources below it
// are stored relative to it; otherwise every source by its absolute path.
Result<vrt::VrtDataset> build_vrt(const std::vector<MosaicSource>& sources, const MosaicOptions& options,
                                  const std::optional<std::string>& vrt_dir);

// The mosaic in memory. When a source is in another CRS than the output's,
// all sources are warped onto one grid in the output CRS (Unsupported with
// separate).
Result<RasterDataset> mosaic(const std::vector<MosaicSource>& sources, const MosaicOptions& options);

}  // namespace gorvex::ops::mosaic
