// The "ihdr" (image header), "colr" (colour specification) and "res "
// (capture resolution) boxes of the JP2 header.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/error.h"
#include "raster_lib/formats/jpeg2000_core/types/color_space.h"

namespace kxraster::formats::jpeg2000_core {

struct ImageHeader {
  uint32_t height = 0;
  uint32_t width = 0;
  uint16_t components = 0;
  uint8_t bits_per_component = 7;  // depth - 1 in bits 0-6, bit 7 signed; 255 = varies
  uint8_t compression_type = 7;
  uint8_t unk_c = 0;
  uint8_t ipr = 0;

  // Appends the 22-byte box.
  void write(std::vector<uint8_t>& out) const;
  // The first 14 payload bytes; InvalidBox ("payload too short: {} bytes")
  // below that.
  static Jp2Result<ImageHeader> parse(std::span<const uint8_t> payload);

  bool operator==(const ImageHeader&) const = default;
};

struct ColourSpec {
  uint8_t method = 1;  // 1 enumerated, 2 restricted ICC profile
  uint8_t precedence = 0;
  uint8_t approximation = 0;
  std::optional<uint32_t> enum_cs;
  std::optional<std::vector<uint8_t>> icc_profile;

  // Appends the box (15 bytes for an enumerated colour space).
  void write(std::vector<uint8_t>& out) const;
  static Jp2Result<ColourSpec> parse(std::span<const uint8_t> payload);

  bool operator==(const ColourSpec&) const = default;
};

// Capture resolution: numerator / denominator x 10^exponent grid points per metre.
struct ResolutionBox {
  uint16_t vertical_numerator = 72;
  uint16_t vertical_denominator = 1;
  uint16_t horizontal_numerator = 72;
  uint16_t horizontal_denominator = 1;
  int8_t vertical_exponent = 0;
  int8_t horizontal_exponent = 0;

  // Appends a 26-byte "res " superbox holding one 18-byte "resc" box.
  void write(std::vector<uint8_t>& out) const;
};

// The writer's "jp2h" superbox: "ihdr", "colr" with the colour space's
// EnumCS, and "res " at 72/1 per metre both ways (71 bytes in all).
void write_jp2_header(std::vector<uint8_t>& out, const ImageHeader& header, ColorSpace color_space);

}  // namespace kxraster::formats::jpeg2000_core
