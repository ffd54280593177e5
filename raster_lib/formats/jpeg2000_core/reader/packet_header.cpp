#include "raster_lib/formats/jpeg2000_core/reader/packet_header.h"

namespace kxraster::formats::jpeg2000_core {

std::optional<uint8_t> hdr_decode_num_classic_coding_passes(HeaderBitReader& reader) {
  // 0 -> 1; 10 -> 2; 11xx (xx < 3) -> 3 + xx; 1111 xxxxx (< 31) -> 6 + x;
  // 1111 11111 xxxxxxx -> 37 + x.
  auto b = reader.read_bit();
  if (!b) return std::nullopt;
  if (*b == 0) return uint8_t{1};
  b = reader.read_bit();
  if (!b) return std::nullopt;
  if (*b == 0) return uint8_t{2};
  auto v = reader.read_bits(2);
  if (!v) return std::nullopt;
  if (*v != 3) return static_cast<uint8_t>(3 + *v);
  v = reader.read_bits(5);
  if (!v) return std::nullopt;
  if (*v != 31) return static_cast<uint8_t>(6 + *v);
  v = reader.read_bits(7);
  if (!v) return std::nullopt;
  return static_cast<uint8_t>(37 + *v);
}

}  // namespace kxraster::formats::jpeg2000_core
