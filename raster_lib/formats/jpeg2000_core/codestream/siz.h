// SIZ: image and tile size, and the sample format of every component.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/error.h"

namespace kxraster::formats::jpeg2000_core {

struct SizComponent {
  uint8_t ssiz = 7;   // bit 7: signed samples; bits 0-6: bit depth - 1
  uint8_t xrsiz = 1;  // horizontal subsampling
  uint8_t yrsiz = 1;  // vertical subsampling

  uint8_t bit_depth() const { return static_cast<uint8_t>((ssiz & 0x7F) + 1); }
  bool is_signed() const { return (ssiz & 0x80) != 0; }
  bool operator==(const SizComponent&) const = default;
};

struct Siz {
  uint16_t rsiz = 0;
  uint32_t xsiz = 0, ysiz = 0;      // reference grid size
  uint32_t xosiz = 0, yosiz = 0;    // image area offset
  uint32_t xtsiz = 0, ytsiz = 0;    // tile size
  uint32_t xtosiz = 0, ytosiz = 0;  // tile grid offset
  std::vector<SizComponent> components;  // at most kMaxComponents

  // The standard's limit on Csiz; Lsiz (16 bits) could not describe more.
  static constexpr size_t kMaxComponents = 16384;

  // Appends the segment, marker included (Lsiz = 38 + 3 x Csiz).
  void write(std::vector<uint8_t>& out) const;

  // Decodes a segment body (the bytes after Lsiz). Failures: "SIZ too short",
  // "SIZ component data truncated" (InvalidCodestream at offset 0). Bytes
  // after the last component are ignored.
  static Jp2Result<Siz> parse(std::span<const uint8_t> body);

  bool operator==(const Siz&) const = default;
};

}  // namespace kxraster::formats::jpeg2000_core
