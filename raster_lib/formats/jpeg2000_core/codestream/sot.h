// SOT: the start of a tile-part, and the bodiless SOC, SOD and EOC markers.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kxraster::formats::jpeg2000_core {

struct Sot {
  uint16_t isot = 0;   // tile index
  uint32_t psot = 0;   // tile-part length from the SOT marker's first byte; 0 = up to EOC
  uint8_t tpsot = 0;   // tile-part index
  uint8_t tnsot = 0;   // number of tile-parts; 0 = not given

  // Appends FF90, Lsot = 10 and the four fields (12 bytes).
  void write(std::vector<uint8_t>& out) const;
  // The fields of a body of at least 8 bytes (the bytes after Lsot).
  static Sot from_body(std::span<const uint8_t, 8> body);

  bool operator==(const Sot&) const = default;
};

// Bytes of the fixed SOT segment, marker included.
inline constexpr size_t kSotSegmentLength = 12;

void write_soc(std::vector<uint8_t>& out);
void write_sod(std::vector<uint8_t>& out);
void write_eoc(std::vector<uint8_t>& out);

}  // namespace kxraster::formats::jpeg2000_core
