// COD: the coding style default of the main header or of one tile.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/codestream/progression_order.h"
#include "raster_lib/formats/jpeg2000_core/error.h"

namespace kxraster::formats::jpeg2000_core {

struct Cod {
  uint8_t scod = 0;  // bit 0: precinct sizes follow; other bits kept as read
  ProgressionOrder progression = ProgressionOrder::Lrcp;
  uint16_t layers = 1;
  uint8_t mct = 0;        // 0 none, 1 reversible colour transform, other: irreversible
  uint8_t levels = 5;     // decomposition levels
  uint8_t xcb = 4;        // code-block width exponent - 2
  uint8_t ycb = 4;        // code-block height exponent - 2
  uint8_t code_block_style = 0;
  uint8_t transform = 1;  // 1 reversible 5/3, 0 irreversible 9/7
  std::vector<uint8_t> precincts;  // one PPx/PPy byte per resolution, when given

  // Scod bit 0. It may be set with an empty precinct list (a 10-byte body),
  // which still selects the explicit-precinct decoding path.
  bool has_precinct_sizes() const { return (scod & 1) != 0; }
  // Code-block width and height exponents (xcb + 2, ycb + 2).
  unsigned code_block_width_exp() const { return unsigned{xcb} + 2; }
  unsigned code_block_height_exp() const { return unsigned{ycb} + 2; }
  bool reversible() const { return transform == 1; }

  // Appends the segment. Scod bit 0 is written from the precinct list, never
  // from the record's Scod, so the length always agrees with the bytes.
  void write(std::vector<uint8_t>& out) const;

  // Decodes a body (the bytes after Lcod): "COD too short" for 9 bytes or
  // fewer. Precinct bytes are read only when Scod bit 0 is set.
  static Jp2Result<Cod> parse(std::span<const uint8_t> body);

  bool operator==(const Cod&) const = default;
};

}  // namespace kxraster::formats::jpeg2000_core
