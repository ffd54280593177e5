#include "geotiff_lib/cog/ghost_area.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace kxgeotiff::cog {

namespace {

// The layout the text declares is the one every COG writer lays out: all
// directories before any data, tiles in row-major order with leader and
// trailer. The trailing space keeps the body the length readers expect.
constexpr std::string_view kBody =
    "LAYOUT=IFDS_BEFORE_DATA\n"
    "BLOCK_ORDER=ROW_MAJOR\n"
    "BLOCK_LEADER=SIZE_AS_UINT4\n"
    "BLOCK_TRAILER=LAST_4_BYTES_REPEATED\n"
    "KNOWN_INCOMPATIBLE_EDITION=NO\n"
    " ";

}  // namespace

std::vector<uint8_t> ghost_area() {
  char line[64];
  std::snprintf(line, sizeof line, "GDAL_STRUCTURAL_METADATA_SIZE=%06zu bytes\n", kBody.size());
  std::vector<uint8_t> out(line, line + std::strlen(line));
  out.insert(out.end(), kBody.begin(), kBody.end());
  if (out.size() % 2) out.push_back(0);
  return out;
}

std::vector<uint8_t> tile_leader(std::span<const uint8_t> tile) {
  const uint32_t n = static_cast<uint32_t>(tile.size());
  return {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
}

std::vector<uint8_t> tile_trailer(std::span<const uint8_t> tile) {
  std::vector<uint8_t> out(kTileTrailer, 0);
  const size_t n = std::min<size_t>(tile.size(), kTileTrailer);
  std::copy(tile.end() - std::ptrdiff_t(n), tile.end(), out.end() - std::ptrdiff_t(n));
  return out;
}

void append_framed_tile(std::vector<uint8_t>& out, std::span<const uint8_t> tile) {
  const auto lead = tile_leader(tile);
  out.insert(out.end(), lead.begin(), lead.end());
  out.insert(out.end(), tile.begin(), tile.end());
  const auto trail = tile_trailer(tile);
  out.insert(out.end(), trail.begin(), trail.end());
}

}  // namespace kxgeotiff::cog
