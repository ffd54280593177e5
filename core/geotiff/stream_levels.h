// Overviews of a COG built while the full-resolution rows go past: a tile
// row of the raster at a time is reduced into the first overview, each
// overview's tile rows into the next one as they complete, and every tile
// row is encoded on the pool as soon as it is whole. The coded chunks go to
// an unlinked temporary file (the file's overviews come before its full
// resolution data, so they are all made before the first of it is written);
// what is held is two tile rows of each level (three where an odd side's
// windows reach one row into the next pair) and a wave of chunks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/geotiff/chunk_encode.h"
#include "core/geotiff/overview.h"
#include "raster_lib/raster_data.h"

namespace gorvex::gtiff_write {

// Rows [y0, y0 + n) of every band of a raster, band-sequential, into `out`.
using RowReader = std::function<Result<void>(size_t y0, size_t n, kxraster::RasterData& out)>;

// Coded chunks kept in a temporary file until they are written.
class Spill {
 public:
  // An unlinked temporary file beside `path`.
  static Result<std::shared_ptr<Spill>> beside(const std::string& path);
  ~Spill();
  Spill(const Spill&) = delete;
  Spill& operator=(const Spill&) = delete;

  // Appends `bytes`; returns where they lie.
  Result<std::pair<uint64_t, uint64_t>> append(const std::vector<uint8_t>& bytes);
  Result<std::vector<uint8_t>> read(std::pair<uint64_t, uint64_t> span) const;

 private:
  explicit Spill(int fd) : fd_(fd) {}
  int fd_;
  uint64_t end_ = 0;
};

struct LevelShape {
  size_t width = 0, height = 0;
  ChunkGeometry geometry;  // tiled, one tile row a strip
};

// Builds levels[1..] from the full-resolution rows, which `rows` reads (or,
// without a reader, `whole` holds), encodes every chunk of them into
// `spill`, and returns the (offset, size) of each, per level in chunk order.
// The rows a reader delivers are encoded into the spill as well (level 0's
// entry); with `whole`, level 0's entry is left empty.
Result<std::vector<std::vector<std::pair<uint64_t, uint64_t>>>> stream_overviews(
    const std::vector<LevelShape>& levels, size_t bands, kxraster::DataType type, const RowReader* rows,
    const kxraster::RasterData* whole, const LevelNodata& nodata, bool nearest, Spill& spill);

}  // namespace gorvex::gtiff_write
