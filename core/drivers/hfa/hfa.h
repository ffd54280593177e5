// ERDAS Imagine (.img, HFA): the object tree of the file, every raster layer
// under the root as one band, tiled blocks (raw, run-length compressed, or
// packed 1, 2 and 4-bit samples), the non-initialized value as nodata, the
// map information and the ESRI projection string. Objects are read at fixed
// offsets; the file's data dictionary is not interpreted.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dataset.h"
#include "core/error.h"
#include "raster_lib/crs_info.h"

namespace gorvex::drivers::hfa {

// True when the file begins with "EHFA_HEADER_TAG"; never fails.
bool is_hfa(const std::string& path);

Result<RasterDataset> read(const std::string& path);

// One entry of the object tree.
struct Node {
  uint32_t next = 0;   // next sibling, 0 for none
  uint32_t child = 0;  // first child, 0 for none
  uint32_t data = 0;   // position of the entry's data
  std::string name;    // e.g. "Layer_1"; empty when the entry is cut short
  std::string type;    // empty when the entry is cut short by the file's end
};

// The whole file with little-endian readers that fail with
// "Imagine: truncated" beyond its end.
class File {
 public:
  explicit File(std::span<const uint8_t> bytes) : b_(bytes) {}
  Result<uint16_t> u16(uint64_t pos) const;
  Result<uint32_t> u32(uint64_t pos) const;
  Result<double> f64(uint64_t pos) const;
  Result<Node> node(uint64_t pos) const;
  // The sibling chain from `first`, at most 100,000 entries (which also
  // ends chains that loop).
  Result<std::vector<Node>> children(uint32_t first) const;
  std::span<const uint8_t> bytes() const { return b_; }

 private:
  std::span<const uint8_t> b_;
};

// The CRS of a layer's Eprj_ProParameters node (with its Eprj_Datum child,
// when there is one) and the name and units of its Eprj_MapInfo; none when
// the nodes are cut short or hold a projection this reader cannot state.
std::optional<kxraster::CrsInfo> projection_crs(const File& f, const Node& projection, const Node* datum,
                                                std::string_view map_name, std::string_view map_units);

// (DataType, bits per sample) of a pixel type code; codes above 10
// (complex types) are Unsupported.
Result<std::pair<kxraster::DataType, int>> pixel_type(uint32_t code);

// A run-length compressed block as `count` samples.
Result<std::vector<double>> uncompress(std::span<const uint8_t> block, size_t count);

// Value `index` of a packed sequence of `bits`-wide values; bytes beyond
// the end read as 0.
uint32_t packed(std::span<const uint8_t> bytes, size_t index, int bits);

}  // namespace gorvex::drivers::hfa
