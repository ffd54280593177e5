#include "raster_lib/formats/jpeg2000_core/codestream/siz.h"

#include "raster_lib/formats/jpeg2000_core/codestream/markers.h"
#include "raster_lib/formats/jpeg2000_core/types/big_endian.h"

namespace kxraster::formats::jpeg2000_core {

void Siz::write(std::vector<uint8_t>& out) const {
  // Csiz is 16 bits and Lsiz = 38 + 3 x Csiz must fit 16 bits as well; a
  // record holds at most 16384 components as the standard allows.
  const size_t n = components.size();
  append_be16(out, marker::kSiz);
  append_be16(out, static_cast<uint16_t>(38 + 3 * n));
  append_be16(out, rsiz);
  for (uint32_t v : {xsiz, ysiz, xosiz, yosiz, xtsiz, ytsiz, xtosiz, ytosiz}) append_be32(out, v);
  append_be16(out, static_cast<uint16_t>(n));
  for (const SizComponent& c : components) {
    out.push_back(c.ssiz);
    out.push_back(c.xrsiz);
    out.push_back(c.yrsiz);
  }
}

Jp2Result<Siz> Siz::parse(std::span<const uint8_t> body) {
  if (body.size() < 38) return kxbase::Err(Jp2Error::invalid_codestream(0, "SIZ too short"));
  const uint8_t* p = body.data();
  const size_t csiz = load_be16(p + 34);
  if (body.size() < 36 + 3 * csiz) return kxbase::Err(Jp2Error::invalid_codestream(0, "SIZ component data truncated"));
  Siz s;
  s.rsiz = load_be16(p);
  s.xsiz = load_be32(p + 2);
  s.ysiz = load_be32(p + 6);
  s.xosiz = load_be32(p + 10);
  s.yosiz = load_be32(p + 14);
  s.xtsiz = load_be32(p + 18);
  s.ytsiz = load_be32(p + 22);
  s.xtosiz = load_be32(p + 26);
  s.ytosiz = load_be32(p + 30);
  s.components.resize(csiz);
  for (size_t i = 0; i < csiz; ++i) {
    const uint8_t* c = p + 36 + 3 * i;
    s.components[i] = SizComponent{c[0], c[1], c[2]};
  }
  return s;
}

}  // namespace kxraster::formats::jpeg2000_core
