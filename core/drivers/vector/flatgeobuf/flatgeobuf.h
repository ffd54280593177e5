// FlatGeobuf: one layer per file, a FlatBuffers header, an optional packed
// Hilbert R-tree and size-prefixed FlatBuffers features.
//
// Reading verifies the header and every feature with the FlatBuffers
// verifier before touching them, checks the index size against the file and
// decodes the features in one forward pass; a box read of an indexed file
// walks the packed R-tree and reads only the features it names. Writing
// encodes every feature on the worker pool, builds the index when every
// feature has a box, and writes the whole file through a temporary sibling;
// the output does not depend on the number of threads.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/vector_columns.h"
#include "vector_lib/coord.h"
#include "vector_lib/geometry.h"
#include "vector_lib/layer.h"

namespace kxvector::flatgeobuf::fb {
struct Geometry;
}

namespace gorvex::drivers::flatgeobuf {

// The FlatGeobuf tables, generated from the schema kept with the vector library.
namespace fgb = kxvector::flatgeobuf::fb;

// With a box (min x, min y, max x, max y), an indexed file yields only the
// features whose index boxes meet it, with the numbers they have in the
// whole file; a file without an index is read whole.
Result<kxvector::Layer> read(const std::string& path,
                             const std::optional<std::array<double, 4>>& bbox = std::nullopt);
// read as columns (no features in the header); with a box, only the rows
// whose geometry's box meets it. None when the layer must be read as
// Features (geometries that WKB would change).
Result<std::optional<::gorvex::vector::LayerColumns>> read_columns(const std::string& path,
                                                        const std::optional<std::array<double, 4>>& bbox);
// The whole file's bytes as a layer; every failure is InvalidData.
Result<kxvector::Layer> parse(std::span<const uint8_t> bytes);

Result<std::vector<uint8_t>> to_bytes(const kxvector::Layer& layer);
Result<void> write(const kxvector::Layer& layer, const std::string& path);

// The file of a layer given batch by batch, for layers too large to hold as
// Features: rows are kept as compact columns (values and WKB) until finish,
// which writes, through a temporary sibling, the bytes write() gives for the
// whole layer (the header needs the count and the index every box).
class StreamWriter {
 public:
  // `header` gives the name, schema, CRS and declared geometry type.
  static Result<StreamWriter> begin(const kxvector::Layer& header);
  StreamWriter(StreamWriter&&) noexcept;
  StreamWriter& operator=(StreamWriter&&) noexcept;
  ~StreamWriter();

  Result<void> append(const std::vector<kxvector::Feature>& rows);
  Result<void> finish(const std::string& path) &&;

 private:
  struct State;
  explicit StreamWriter(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// The points of a geometry table; z and m only under the header flags and
// only where the table's z or m vector is long enough.
std::vector<kxvector::Coord> coords(const fgb::Geometry& g, bool has_z, bool has_m);
// Points split at `ends` (one piece when ends has fewer than two entries).
std::vector<std::vector<kxvector::Coord>> split(std::vector<kxvector::Coord> points,
                                                const std::vector<uint32_t>* ends);
// Points of a geometry as the writer counts them.
size_t coord_count(const kxvector::Geometry& g);

}  // namespace gorvex::drivers::flatgeobuf
