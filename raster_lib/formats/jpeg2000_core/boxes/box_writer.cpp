#include "raster_lib/formats/jpeg2000_core/boxes/box_writer.h"

#include "raster_lib/formats/jpeg2000_core/boxes/box_types.h"
#include "raster_lib/formats/jpeg2000_core/types/big_endian.h"

namespace kxraster::formats::jpeg2000_core {

void write_box_header(std::vector<uint8_t>& out, uint32_t type, uint64_t payload_length) {
  if (payload_length <= kMaxCompactBoxPayload) {
    append_be32(out, static_cast<uint32_t>(payload_length + 8));
    append_be32(out, type);
  } else {
    append_be32(out, 1);
    append_be32(out, type);
    append_be64(out, payload_length + 16);
  }
}

void write_box(std::vector<uint8_t>& out, uint32_t type, std::span<const uint8_t> payload) {
  write_box_header(out, type, payload.size());
  out.insert(out.end(), payload.begin(), payload.end());
}

void write_signature(std::vector<uint8_t>& out) {
  static constexpr uint8_t kMagic[] = {0x0D, 0x0A, 0x87, 0x0A};
  write_box(out, box::kSignature, kMagic);
}

void write_file_type(std::vector<uint8_t>& out) {
  std::vector<uint8_t> payload;
  append_be32(payload, box_type("jp2 "));  // brand
  append_be32(payload, 0);                 // minor version
  append_be32(payload, box_type("jp2 "));  // compatibility list
  write_box(out, box::kFileType, payload);
}

void write_uuid_box(std::vector<uint8_t>& out, const std::array<uint8_t, 16>& uuid, std::span<const uint8_t> data) {
  write_box_header(out, box::kUuid, uint64_t{16} + data.size());
  out.insert(out.end(), uuid.begin(), uuid.end());
  out.insert(out.end(), data.begin(), data.end());
}

}  // namespace kxraster::formats::jpeg2000_core
