#include "raster_lib/formats/jpeg2000_core/codestream/poc.h"

#include <algorithm>
#include <string>

#include "raster_lib/formats/jpeg2000_core/codestream/markers.h"
#include "raster_lib/formats/jpeg2000_core/types/big_endian.h"

namespace kxraster::formats::jpeg2000_core {

Jp2Result<Poc> Poc::parse(std::span<const uint8_t> body, uint16_t components) {
  if (body.empty()) return kxbase::Err(Jp2Error::invalid_codestream(0, "POC marker is empty"));
  const size_t size = entry_size(components);
  if (body.size() % size != 0)
    return kxbase::Err(Jp2Error::invalid_codestream(
        0, "POC marker data length " + std::to_string(body.size()) + " is not a multiple of " + std::to_string(size) +
               " (num_components=" + std::to_string(components) + ")"));
  const bool wide = size == 9;
  Poc poc;
  poc.changes.reserve(body.size() / size);
  for (size_t at = 0; at < body.size(); at += size) {
    const uint8_t* p = body.data() + at;
    PocChange c;
    c.rspoc = *p++;
    c.cspoc = wide ? load_be16(p) : *p;
    p += wide ? 2 : 1;
    c.lyepoc = load_be16(p);
    p += 2;
    c.repoc = *p++;
    c.cepoc = wide ? load_be16(p) : *p;
    p += wide ? 2 : 1;
    c.progression = progression_from_byte(*p);
    poc.changes.push_back(c);
  }
  return poc;
}

void Poc::write(std::vector<uint8_t>& out, uint16_t components) const {
  const size_t size = entry_size(components);
  const bool wide = size == 9;
  const size_t n = std::min(changes.size(), (size_t{0xFFFF} - 2) / size);
  append_be16(out, marker::kPoc);
  append_be16(out, static_cast<uint16_t>(2 + n * size));
  for (size_t i = 0; i < n; ++i) {
    const PocChange& c = changes[i];
    out.push_back(c.rspoc);
    if (wide) append_be16(out, c.cspoc); else out.push_back(static_cast<uint8_t>(c.cspoc));
    append_be16(out, c.lyepoc);
    out.push_back(c.repoc);
    if (wide) append_be16(out, c.cepoc); else out.push_back(static_cast<uint8_t>(c.cepoc));
    out.push_back(static_cast<uint8_t>(c.progression));
  }
}

}  // namespace kxraster::formats::jpeg2000_core
