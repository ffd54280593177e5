// The object file (.map) of a MapInfo table: the header with its coordinate
// frame, projection block and object counts, and the object records that the
// .id file points at, decoded into geometries. Coordinates of lines, regions,
// multipoints and collections live in chains of coordinate blocks, read as
// one byte stream.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/crs/spatial_ref.h"
#include "core/error.h"
#include "vector_lib/geometry.h"
#include "vector_lib/layer.h"

namespace gorvex::drivers::mapinfo::tab {

struct IntPoint {
  int32_t x = 0, y = 0;
};

class MapFile;

// A chain of coordinate blocks as one byte stream. The chain is followed
// through the next-block addresses; a chain that visits more blocks than the
// file holds (a loop) ends with "truncated coordinates".
class CoordStream {
 public:
  CoordStream(const MapFile& map, int64_t address, IntPoint base);
  Result<int16_t> i16();
  Result<int32_t> i32();
  Result<IntPoint> point(bool compressed);

 private:
  Result<uint8_t> byte();
  void enter(int64_t block);
  const MapFile& map_;
  int64_t pos_ = 0, end_ = 0, next_ = 0;
  int64_t block_ = -1;
  std::unordered_set<int64_t> visited_;
  IntPoint base_;
};

class MapFile {
 public:
  // The header of a .map file of at least 512 bytes. May set the layer's CRS
  // and its declared geometry type (Point when the file counts only points).
  static Result<MapFile> open(std::string_view bytes, kxvector::Layer& layer);

  // The geometry of .dat record `record` (0-based) through the .id bytes;
  // none for records without a usable object.
  Result<std::optional<kxvector::Geometry>> object(std::string_view id, size_t record) const;

  std::optional<crs::SpatialRef> srs() const;
  kxvector::Coord at(IntPoint p) const;

  std::string_view bytes() const { return bytes_; }
  int64_t size() const { return static_cast<int64_t>(bytes_.size()); }
  int64_t block_size() const { return block_size_; }
  // The i16/i32 at `at`, or none when they do not lie inside the file.
  std::optional<int16_t> i16_at(int64_t at) const;
  std::optional<int32_t> i32_at(int64_t at) const;

  struct Section {
    int64_t vertices = 0, holes = 0;
    uint64_t first = 0;
  };

 private:
  friend class CoordStream;
  Result<std::pair<std::vector<Section>, std::vector<kxvector::Coord>>> sections(CoordStream& s, bool compressed,
                                                                                int version, int64_t count) const;
  Result<kxvector::Geometry> region(CoordStream& s, bool compressed, int version, int64_t count) const;
  Result<kxvector::Geometry> multiline(CoordStream& s, bool compressed, int version, int64_t count) const;
  Result<kxvector::Geometry> collection(int64_t a, int type, bool compressed) const;

  std::string_view bytes_;
  int64_t block_size_ = 512;
  double scale_x_ = 1, scale_y_ = 1, disp_x_ = 0, disp_y_ = 0, round_x_ = 0, round_y_ = 0;
  int32_t counts_[4] = {0, 0, 0, 0};
  double params_[6] = {0, 0, 0, 0, 0, 0};
  // Datum 9999: the ellipsoid number, the shift to WGS 84 (dx, dy, dz,
  // rotations, scale in ppm) and the prime meridian.
  uint8_t ellipsoid_ = 0;
  double datum_shift_[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  int16_t datum_ = 0;
  uint8_t quadrant_ = 1, projection_ = 0, units_ = 0;
};

// Appends n + 1 points of an elliptic arc from `start` to `end` (radians;
// an end below the start goes round once more), the last point twice.
void arc(std::vector<kxvector::Coord>& out, int n, double cx, double cy, double rx, double ry, double start,
         double end);

}  // namespace gorvex::drivers::mapinfo::tab
