// Tile reconstruction of the standard decoding path: every code-block of the
// decoded component is decoded into the tile's coefficient plane
// (dequantised on the irreversible path), then the inverse wavelet and the DC
// level shift give the tile's samples.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/codestream/qcd.h"
#include "raster_lib/formats/jpeg2000_core/reader/env_snapshot.h"
#include "raster_lib/formats/jpeg2000_core/reader/tile_geometry.h"

namespace kxraster::formats::jpeg2000_core {

// The coded bytes of one code-block: its codeword segments, in packet order,
// as (position, length) ranges of the tile data.
struct CodeBlockBytes {
  uint32_t first_segment = 0;  // into TileCodeBlocks::segments
  uint32_t segment_count = 0;
  uint64_t total_bytes = 0;
  uint32_t coding_passes = 0;  // signalled by the packet headers for these bytes (0: unknown, decode all)
  uint8_t zero_bitplanes = 0;
};

struct TileCodeBlocks {
  std::span<const uint8_t> data;                          // the tile's packet data
  std::vector<std::pair<uint64_t, uint64_t>> segments;    // grouped per code-block
  std::vector<std::vector<CodeBlockBytes>> subbands;      // per subband, its grid row-major
};

struct ComponentCoding {
  bool reversible = true;   // COD transform 1 (5/3); otherwise 9/7
  uint8_t bit_depth = 8;    // B
  bool is_signed = false;
  const Qcd* qcd = nullptr;
  // 9/7 only: samples come out multiplied by 2^fraction_bits, so that a
  // colour transform after this can round once instead of twice.
  uint8_t fraction_bits = 0;
};

// Reconstructs the tile's tw x th samples. `tile_00` marks tile (0, 0) for the
// diagnostic lines; `parallel` lets the code-blocks decode on the worker pool
// (the caller passes false whenever a diagnostic line could be printed).
std::vector<int32_t> reconstruct_tile(const TileLayout& layout, const TileCodeBlocks& blocks,
                                      const ComponentCoding& coding, const EnvSnapshot& env, uint64_t component,
                                      bool tile_00, bool parallel);

// Exponent and mantissa of subband `index` (QCD entry, the derived rule of
// scalar-derived quantisation, or the lossless default).
std::pair<uint32_t, uint32_t> subband_exponent_mantissa(const Qcd& qcd, uint64_t index, uint8_t levels,
                                                        uint8_t bit_depth, bool reversible);

// Quantisation step of subband `index` (gain 0 LL, 1 HL and LH, 2 HH) for
// bit depth B: 2^(gain + B - exponent) * (1 + mantissa / 2048).
double subband_step(uint32_t exponent, uint32_t mantissa, uint64_t index, uint32_t bit_depth);

}  // namespace kxraster::formats::jpeg2000_core
