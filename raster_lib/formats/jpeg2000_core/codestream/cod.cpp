#include "raster_lib/formats/jpeg2000_core/codestream/cod.h"

#include <algorithm>

#include "raster_lib/formats/jpeg2000_core/codestream/markers.h"
#include "raster_lib/formats/jpeg2000_core/types/big_endian.h"

namespace kxraster::formats::jpeg2000_core {

void Cod::write(std::vector<uint8_t>& out) const {
  // At most one byte per resolution (levels + 1 <= 256) is meaningful; the
  // length field caps what can be carried at all.
  const size_t p = std::min<size_t>(precincts.size(), 0xFFFF - 12);
  append_be16(out, marker::kCod);
  append_be16(out, static_cast<uint16_t>(12 + p));
  out.push_back(static_cast<uint8_t>((scod & 0xFE) | (p > 0 ? 1 : 0)));
  out.push_back(static_cast<uint8_t>(progression));
  append_be16(out, layers);
  out.push_back(mct);
  out.push_back(levels);
  out.push_back(xcb);
  out.push_back(ycb);
  out.push_back(code_block_style);
  out.push_back(transform);
  out.insert(out.end(), precincts.begin(), precincts.begin() + static_cast<std::ptrdiff_t>(p));
}

Jp2Result<Cod> Cod::parse(std::span<const uint8_t> body) {
  if (body.size() <= 9) return kxbase::Err(Jp2Error::invalid_codestream(0, "COD too short"));
  Cod c;
  c.scod = body[0];
  c.progression = progression_from_byte(body[1]);
  c.layers = load_be16(body.data() + 2);
  c.mct = body[4];
  c.levels = body[5];
  c.xcb = body[6];
  c.ycb = body[7];
  c.code_block_style = body[8];
  c.transform = body[9];
  if ((c.scod & 1) && body.size() > 10) c.precincts.assign(body.begin() + 10, body.end());
  return c;
}

}  // namespace kxraster::formats::jpeg2000_core
