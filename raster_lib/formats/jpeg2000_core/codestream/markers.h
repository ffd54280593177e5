// Marker codes of the JPEG 2000 codestream (ITU-T T.800 Annex A) and the
// record of one marker met while scanning a header.
#pragma once

#include <cstdint>
#include <vector>

namespace kxraster::formats::jpeg2000_core {

namespace marker {
inline constexpr uint16_t kSoc = 0xFF4F;  // start of codestream, no segment
inline constexpr uint16_t kSiz = 0xFF51;
inline constexpr uint16_t kCod = 0xFF52;
inline constexpr uint16_t kCoc = 0xFF53;
inline constexpr uint16_t kTlm = 0xFF55;
inline constexpr uint16_t kPlm = 0xFF57;
inline constexpr uint16_t kPlt = 0xFF58;
inline constexpr uint16_t kQcd = 0xFF5C;
inline constexpr uint16_t kQcc = 0xFF5D;
inline constexpr uint16_t kRgn = 0xFF5E;
inline constexpr uint16_t kPoc = 0xFF5F;
inline constexpr uint16_t kPpm = 0xFF60;
inline constexpr uint16_t kPpt = 0xFF61;
inline constexpr uint16_t kCrg = 0xFF63;
inline constexpr uint16_t kCom = 0xFF64;
inline constexpr uint16_t kSot = 0xFF90;  // fixed 12-byte segment
inline constexpr uint16_t kSop = 0xFF91;  // 6 bytes in all, inside packet data
inline constexpr uint16_t kEph = 0xFF92;  // 2 bytes, inside packet data
inline constexpr uint16_t kSod = 0xFF93;  // ends a tile-part header, no segment
inline constexpr uint16_t kEoc = 0xFFD9;  // end of codestream, no segment
}  // namespace marker

// One marker found by the main-header scan.
struct MarkerSegment {
  uint16_t code = 0;          // including the FF byte
  uint64_t offset = 0;        // position of the FF byte in the codestream
  std::vector<uint8_t> body;  // bytes after the length field; empty for SOC, SOD, EOC
};

}  // namespace kxraster::formats::jpeg2000_core
