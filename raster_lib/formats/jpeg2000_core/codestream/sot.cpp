#include "raster_lib/formats/jpeg2000_core/codestream/sot.h"

#include "raster_lib/formats/jpeg2000_core/codestream/markers.h"
#include "raster_lib/formats/jpeg2000_core/types/big_endian.h"

namespace kxraster::formats::jpeg2000_core {

void Sot::write(std::vector<uint8_t>& out) const {
  append_be16(out, marker::kSot);
  append_be16(out, 10);
  append_be16(out, isot);
  append_be32(out, psot);
  out.push_back(tpsot);
  out.push_back(tnsot);
}

Sot Sot::from_body(std::span<const uint8_t, 8> body) {
  return Sot{load_be16(body.data()), load_be32(body.data() + 2), body[6], body[7]};
}

void write_soc(std::vector<uint8_t>& out) { append_be16(out, marker::kSoc); }
void write_sod(std::vector<uint8_t>& out) { append_be16(out, marker::kSod); }
void write_eoc(std::vector<uint8_t>& out) { append_be16(out, marker::kEoc); }

}  // namespace kxraster::formats::jpeg2000_core
