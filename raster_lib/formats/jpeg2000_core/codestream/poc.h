// POC: progression order changes of the main header or of one tile.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/codestream/progression_order.h"
#include "raster_lib/formats/jpeg2000_core/error.h"

namespace kxraster::formats::jpeg2000_core {

struct PocChange {
  uint8_t rspoc = 0;   // first resolution
  uint16_t cspoc = 0;  // first component
  uint16_t lyepoc = 0; // end layer
  uint8_t repoc = 0;   // end resolution
  uint16_t cepoc = 0;  // end component
  ProgressionOrder progression = ProgressionOrder::Lrcp;
  bool operator==(const PocChange&) const = default;
};

struct Poc {
  std::vector<PocChange> changes;

  // Entries are 7 bytes for images of at most 256 components, else 9 (the
  // component fields widen to 16 bits).
  static size_t entry_size(uint16_t components) { return components <= 256 ? 7 : 9; }

  // Decodes a body (the bytes after Lpoc) for an image of `components`
  // components. Failures: "POC marker is empty", "POC marker data length {}
  // is not a multiple of {} (num_components={})".
  static Jp2Result<Poc> parse(std::span<const uint8_t> body, uint16_t components);

  // Appends the segment for an image of `components` components; changes
  // that would overflow the 16-bit length are left out.
  void write(std::vector<uint8_t>& out, uint16_t components) const;

  bool operator==(const Poc&) const = default;
};

}  // namespace kxraster::formats::jpeg2000_core
