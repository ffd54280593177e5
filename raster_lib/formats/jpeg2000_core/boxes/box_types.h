// Four-character JP2 box types, held as 32-bit values in file byte order.
#pragma once

#include <cstdint>
#include <string>

namespace kxraster::formats::jpeg2000_core {

constexpr uint32_t box_type(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}

namespace box {
inline constexpr uint32_t kSignature = box_type("jP  ");
inline constexpr uint32_t kFileType = box_type("ftyp");
inline constexpr uint32_t kJp2Header = box_type("jp2h");
inline constexpr uint32_t kImageHeader = box_type("ihdr");
inline constexpr uint32_t kColourSpec = box_type("colr");
inline constexpr uint32_t kResolution = box_type("res ");
inline constexpr uint32_t kCaptureResolution = box_type("resc");
inline constexpr uint32_t kCodestream = box_type("jp2c");
inline constexpr uint32_t kUuid = box_type("uuid");
inline constexpr uint32_t kXml = box_type("xml ");
inline constexpr uint32_t kAssociation = box_type("asoc");
}  // namespace box

// The four type bytes as text, invalid UTF-8 replaced by U+FFFD (for messages).
std::string box_type_text(uint32_t type);

}  // namespace kxraster::formats::jpeg2000_core
