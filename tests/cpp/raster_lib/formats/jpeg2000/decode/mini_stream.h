// Small codestreams built byte by byte for the packet decoder's tests: no
// wavelet levels, one code-block per tile-component, code-blocks coded with
// the codec's standard block encoder, packet headers written here with their
// tag trees, pass codewords, Lblock increments and bit stuffing. Knobs shape
// the packets (layers, first inclusion, SOP/EPH, cut data) and the headers
// (extra marker segments, SIZ and COD fields).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/codestream/cod.h"
#include "raster_lib/formats/jpeg2000_core/codestream/qcd.h"
#include "raster_lib/formats/jpeg2000_core/codestream/siz.h"
#include "raster_lib/formats/jpeg2000_core/codestream/sot.h"
#include "raster_lib/formats/jpeg2000_core/entropy/standard_block_encoder.h"
#include "raster_lib/formats/jpeg2000_core/reader/geo_jp2.h"

namespace mini_stream {

namespace j2k = kxraster::formats::jpeg2000_core;

class BitWriter {
 public:
  void bit(uint32_t b) {
    cur_ = static_cast<uint8_t>(cur_ << 1 | (b & 1));
    if (++n_ == width()) flush_byte();
  }
  void bits(uint32_t v, uint32_t count) {
    for (uint32_t i = count; i-- > 0;) bit((v >> i) & 1);
  }
  // Pads to a byte; a final 0xFF gets the byte its stuffed bit lives in.
  std::vector<uint8_t> finish() {
    while (n_ != 0) bit(0);
    if (!out_.empty() && out_.back() == 0xFF) out_.push_back(0x00);
    return out_;
  }

 private:
  int width() const { return !out_.empty() && out_.back() == 0xFF ? 7 : 8; }
  void flush_byte() {
    out_.push_back(cur_);
    cur_ = 0;
    n_ = 0;
  }
  std::vector<uint8_t> out_;
  uint8_t cur_ = 0;
  int n_ = 0;
};

inline void put_passes(BitWriter& w, uint32_t p) {
  if (p == 1) w.bit(0);
  else if (p == 2) w.bits(0b10, 2);
  else if (p <= 5) { w.bits(0b11, 2); w.bits(p - 3, 2); }
  else if (p <= 36) { w.bits(0b1111, 4); w.bits(p - 6, 5); }
  else { w.bits(0b1111, 4); w.bits(0b11111, 5); w.bits(p - 37, 7); }
}

inline uint32_t bit_length(uint64_t v) {
  uint32_t n = 0;
  while (v) { ++n; v >>= 1; }
  return n;
}
inline uint32_t floor_log2(uint32_t v) { return bit_length(v) - 1; }

struct Spec {
  uint32_t width = 8, height = 8, tile_w = 8, tile_h = 8;
  uint16_t components = 2;
  uint16_t layers = 2;
  bool sop = false, eph = false;
  j2k::ProgressionOrder order = j2k::ProgressionOrder::Lrcp;
  std::vector<int> first_layer;          // per component; default 0 (-1: never included)
  std::set<uint64_t> tiles_without_data;
  int64_t cut_tile0_bytes = -1;          // keep only this many bytes of tile 0's data
  std::vector<std::vector<uint8_t>> extra_main_segments;  // whole segments, marker included
  std::vector<std::vector<uint8_t>> tile_header_segments; // in every tile-part header
  uint8_t code_block_style = 0;
  uint8_t xrsiz1 = 1;                    // XRsiz of component 1
  uint32_t xosiz = 0;
  bool explicit_precincts = true;
};

// Sample (x, y) of component c: a pattern within 1 ... 255 so the DC-shifted
// coefficients stay inside seven magnitude bits.
inline int32_t sample(uint32_t c, uint32_t x, uint32_t y) {
  return static_cast<int32_t>(1 + (x * 29 + y * 13 + c * 71 + (x * y) % 7) % 255);
}

struct Block {
  std::vector<uint8_t> data;
  uint32_t planes = 0, passes = 0;
};

inline std::vector<uint8_t> build(const Spec& s) {
  j2k::Siz siz;
  siz.xsiz = s.width + s.xosiz;
  siz.ysiz = s.height;
  siz.xosiz = s.xosiz;
  siz.xtsiz = s.tile_w;
  siz.ytsiz = s.tile_h;
  siz.components.assign(s.components, j2k::SizComponent{});
  if (s.components > 1) siz.components[1].xrsiz = s.xrsiz1;
  j2k::Cod cod;
  cod.scod = static_cast<uint8_t>((s.sop ? 2 : 0) | (s.eph ? 4 : 0));
  cod.progression = s.order;
  cod.layers = s.layers;
  cod.levels = 0;
  cod.xcb = cod.ycb = 4;
  cod.code_block_style = s.code_block_style;
  cod.transform = 1;
  if (s.explicit_precincts) cod.precincts = {0x77};
  j2k::Qcd qcd;
  qcd.sqcd = 2 << 5;  // no quantisation, two guard bits
  qcd.values = {static_cast<uint16_t>(8 << 11)};
  const uint32_t mb = 8 + 2 - 1;  // magnitude bit-planes the header's zero-plane counts refer to

  std::vector<uint8_t> out;
  j2k::write_soc(out);
  siz.write(out);
  cod.write(out);
  qcd.write(out);
  for (const auto& seg : s.extra_main_segments) out.insert(out.end(), seg.begin(), seg.end());

  const uint32_t tiles_x = (s.width + s.tile_w - 1) / s.tile_w, tiles_y = (s.height + s.tile_h - 1) / s.tile_h;
  uint16_t sop_count = 0;
  for (uint32_t ty = 0; ty < tiles_y; ++ty)
    for (uint32_t tx = 0; tx < tiles_x; ++tx) {
      const uint64_t index = tx + uint64_t{tiles_x} * ty;
      if (s.tiles_without_data.count(index)) continue;
      const uint32_t x0 = tx * s.tile_w, y0 = ty * s.tile_h;
      const uint32_t tw = std::min(s.tile_w, s.width - x0), th = std::min(s.tile_h, s.height - y0);
      std::vector<Block> blocks(s.components);
      for (uint32_t c = 0; c < s.components; ++c) {
        std::vector<int32_t> coeffs;
        for (uint32_t y = 0; y < th; ++y)
          for (uint32_t x = 0; x < tw; ++x) coeffs.push_back(sample(c, x0 + x, y0 + y) - 128);
        auto code = j2k::entropy::encode_block_standard(coeffs, tw, th, 0);
        blocks[c].data = code->data;
        blocks[c].planes = code->num_planes;
        blocks[c].passes = code->num_passes;
      }
      // Packets in layer-major order (one precinct per component).
      std::vector<uint8_t> body;
      std::vector<uint32_t> lblock(s.components, 3), inclusion_value(s.components, 0);
      std::vector<bool> included(s.components, false);
      std::vector<size_t> sent(s.components, 0);
      std::vector<uint32_t> passes_sent(s.components, 0);
      for (uint32_t layer = 0; layer < std::max<uint16_t>(s.layers, 1); ++layer)
        for (uint32_t c = 0; c < s.components; ++c) {
          const Block& b = blocks[c];
          const int first = c < s.first_layer.size() ? s.first_layer[c] : 0;
          const bool coded = b.passes > 0 && first >= 0 && uint32_t(first) <= layer;
          // This layer's share: half of the passes and bytes in the first
          // layer of a two-layer split, the rest in the next.
          size_t nbytes = 0;
          uint32_t npasses = 0;
          if (coded && passes_sent[c] < b.passes) {
            const bool last = layer + 1 == s.layers || uint32_t(first) < layer || b.passes - passes_sent[c] < 2;
            npasses = last ? b.passes - passes_sent[c] : std::max<uint32_t>(1, b.passes / 2);
            nbytes = last ? b.data.size() - sent[c] : b.data.size() / 2;
          }
          if (s.sop) {
            const uint8_t sop[6] = {0xFF, 0x91, 0x00, 0x04, uint8_t(sop_count >> 8), uint8_t(sop_count)};
            body.insert(body.end(), sop, sop + 6);
            ++sop_count;
          }
          const bool empty = npasses == 0 && !included[c];
          BitWriter w;
          if (empty) {
            w.bit(0);
          } else {
            w.bit(1);
            if (!included[c]) {
              // One-node inclusion tree holding the first layer.
              const uint32_t target = first < 0 ? UINT32_MAX : uint32_t(first);
              while (inclusion_value[c] < target && inclusion_value[c] < layer + 1) { w.bit(0); ++inclusion_value[c]; }
              if (target == layer) w.bit(1);
            } else {
              w.bit(npasses > 0 ? 1 : 0);
            }
            if (npasses > 0) {
              if (!included[c]) {
                for (uint32_t z = 0; z < mb - b.planes; ++z) w.bit(0);
                w.bit(1);
                included[c] = true;
              }
              put_passes(w, npasses);
              const uint32_t need = bit_length(nbytes);
              const uint32_t have = lblock[c] + floor_log2(npasses);
              const uint32_t inc = need > have ? need - have : 0;
              for (uint32_t k = 0; k < inc; ++k) w.bit(1);
              w.bit(0);
              lblock[c] += inc;
              w.bits(static_cast<uint32_t>(nbytes), lblock[c] + floor_log2(npasses));
            }
          }
          const std::vector<uint8_t> header = w.finish();
          body.insert(body.end(), header.begin(), header.end());
          if (s.eph) { body.push_back(0xFF); body.push_back(0x92); }
          body.insert(body.end(), b.data.begin() + sent[c], b.data.begin() + sent[c] + nbytes);
          sent[c] += nbytes;
          passes_sent[c] += npasses;
        }
      if (index == 0 && s.cut_tile0_bytes >= 0 && size_t(s.cut_tile0_bytes) < body.size())
        body.resize(size_t(s.cut_tile0_bytes));
      std::vector<uint8_t> header;
      for (const auto& seg : s.tile_header_segments) header.insert(header.end(), seg.begin(), seg.end());
      j2k::Sot sot;
      sot.isot = static_cast<uint16_t>(index);
      sot.psot = static_cast<uint32_t>(j2k::kSotSegmentLength + header.size() + 2 + body.size());
      sot.tnsot = 1;
      sot.write(out);
      out.insert(out.end(), header.begin(), header.end());
      j2k::write_sod(out);
      out.insert(out.end(), body.begin(), body.end());
    }
  j2k::write_eoc(out);
  return out;
}

// The codestream as the reader's record.
inline j2k::Jp2Result<j2k::GeoJp2> open(std::vector<uint8_t> bytes) {
  return j2k::build_from_codestream(std::move(bytes), std::nullopt, std::nullopt, std::nullopt);
}

}  // namespace mini_stream
