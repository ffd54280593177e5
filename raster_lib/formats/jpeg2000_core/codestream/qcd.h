// QCD: the quantisation default, and the tables the writer emits.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/error.h"

namespace kxraster::formats::jpeg2000_core {

struct Qcd {
  // Bits 0-4: style (0 none, 1 scalar derived, 2 scalar expounded);
  // bits 5-7: guard bits.
  uint8_t sqcd = 0;
  // One entry per subband in codestream order (LL, then HL, LH, HH of each
  // level from the coarsest): exponent in bits 11-15, mantissa in bits 0-10,
  // whatever the style (a style-0 byte b is the entry b << 8).
  std::vector<uint16_t> values;

  uint8_t style() const { return sqcd & 0x1F; }
  uint8_t guard_bits() const { return static_cast<uint8_t>(sqcd >> 5); }
  static uint8_t exponent(uint16_t entry) { return static_cast<uint8_t>(entry >> 11); }
  static uint16_t mantissa(uint16_t entry) { return entry & 0x7FF; }

  // Lossless table: no quantisation, no guard bits; the LL exponent is
  // B + L (mod 256) and each finer level's three entries one less than the
  // level above, never below 0.
  static Qcd no_quantisation(uint8_t levels, uint8_t bit_depth);

  // Scalar expounded table for a quality in dB: base step
  // 2^-max(q / 20, 0.1), doubled at each finer level, the same entry for
  // HL, LH and HH of a level; no guard bits.
  static Qcd scalar_expounded(uint8_t levels, uint8_t bit_depth, float quality_db);

  // Appends the segment: one byte per entry for style 0, else two.
  void write(std::vector<uint8_t>& out) const;

  // Decodes a body (the bytes after Lqcd): "QCD empty" when there is none.
  // A scalar body's odd trailing byte is dropped.
  static Jp2Result<Qcd> parse(std::span<const uint8_t> body);

  bool operator==(const Qcd&) const = default;
};

}  // namespace kxraster::formats::jpeg2000_core
