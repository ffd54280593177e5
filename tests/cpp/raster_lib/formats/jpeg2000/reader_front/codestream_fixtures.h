// Small codestreams and JP2 files for the reader front-end tests, built with
// the codec's own segment and box writers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/boxes/box_types.h"
#include "raster_lib/formats/jpeg2000_core/boxes/box_writer.h"
#include "raster_lib/formats/jpeg2000_core/boxes/image_header.h"
#include "raster_lib/formats/jpeg2000_core/codestream/cod.h"
#include "raster_lib/formats/jpeg2000_core/codestream/markers.h"
#include "raster_lib/formats/jpeg2000_core/codestream/qcd.h"
#include "raster_lib/formats/jpeg2000_core/codestream/siz.h"
#include "raster_lib/formats/jpeg2000_core/codestream/sot.h"
#include "raster_lib/formats/jpeg2000_core/types/big_endian.h"

namespace j2k_fixture {

namespace j2k = kxraster::formats::jpeg2000_core;
using Bytes = std::vector<uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A marker segment with an arbitrary code and body.
inline Bytes segment(uint16_t code, const Bytes& body) {
  Bytes out;
  j2k::append_be16(out, code);
  j2k::append_be16(out, static_cast<uint16_t>(body.size() + 2));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline j2k::Siz siz(uint32_t w, uint32_t h, uint16_t components, uint8_t ssiz = 7) {
  j2k::Siz s;
  s.xsiz = s.xtsiz = w;
  s.ysiz = s.ytsiz = h;
  s.components.assign(components, j2k::SizComponent{ssiz, 1, 1});
  return s;
}

inline Bytes soc() { return {0xFF, 0x4F}; }
inline Bytes eoc() { return {0xFF, 0xD9}; }
inline Bytes bytes_of(const j2k::Siz& s) { Bytes o; s.write(o); return o; }
inline Bytes bytes_of(const j2k::Cod& c) { Bytes o; c.write(o); return o; }
inline Bytes bytes_of(const j2k::Qcd& q) { Bytes o; q.write(o); return o; }

// One tile-part: SOT (Psot covering header and data unless given), the
// header segments, SOD and the data.
inline Bytes tile_part(uint16_t tile, uint8_t tpsot, uint8_t tnsot, const Bytes& data, const Bytes& header = {},
                       std::optional<uint32_t> psot = std::nullopt) {
  Bytes out;
  j2k::Sot{tile, psot.value_or(static_cast<uint32_t>(12 + header.size() + 2 + data.size())), tpsot, tnsot}.write(out);
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), {0xFF, 0x93});
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// SOC, SIZ, COD and QCD of a single-tile 8-bit image.
inline Bytes main_header(uint32_t w, uint32_t h, uint16_t components) {
  j2k::Cod cod;
  cod.levels = 2;
  return cat({soc(), bytes_of(siz(w, h, components)), bytes_of(cod), bytes_of(j2k::Qcd::no_quantisation(2, 8))});
}

inline Bytes box(uint32_t type, const Bytes& payload) {
  Bytes out;
  j2k::write_box(out, type, payload);
  return out;
}

inline Bytes jp2_start() {
  Bytes out;
  j2k::write_signature(out);
  j2k::write_file_type(out);
  return out;
}

inline Bytes jp2_header(uint32_t w, uint32_t h, uint16_t components, uint8_t bpc = 7,
                        j2k::ColorSpace cs = j2k::ColorSpace::MultiBand) {
  j2k::ImageHeader ih;
  ih.width = w;
  ih.height = h;
  ih.components = components;
  ih.bits_per_component = bpc;
  Bytes out;
  j2k::write_jp2_header(out, ih, cs);
  return out;
}

inline Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace j2k_fixture
