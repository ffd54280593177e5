// PNG and JPEG images as rasters, georeferenced by a six-line world file and
// a .prj beside the image. Pixel coding is raster_lib/image's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "raster_lib/raster.h"
#include "raster_lib/raster_error.h"

namespace kxraster::formats::png_jpeg {

RasterResult<Raster> read_png(const std::string& path);
RasterResult<Raster> read_jpeg(const std::string& path);
// Layouts are checked and the image encoded before anything is created; the
// image, world file and .prj are each replaced whole.
RasterResult<void> write_png(const Raster& raster, const std::string& path);
RasterResult<void> write_jpeg(const Raster& raster, const std::string& path);
// The JPEG file write_jpeg writes, for callers that replace it together
// with side files of their own.
RasterResult<std::vector<uint8_t>> encode_jpeg_file(const Raster& raster);

// The raster's configuration from the first world file beside the image with
// six numbers (pixel coordinates when there is none). `placed`, when given,
// tells whether a world file placed the grid.
RasterResult<RasterConfig> config_from_world_file(const std::string& path, size_t cols, size_t rows, size_t bands,
                                                  DataType type, bool* placed = nullptr);
// The six lines, each with 15 decimals.
std::string world_file_text(const Raster& raster);

}  // namespace kxraster::formats::png_jpeg
