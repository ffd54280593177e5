#include "raster_lib/formats/jpeg2000_core/reader/packet_decoder.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "base/thread_pool.h"
#include "raster_lib/formats/jpeg2000_core/codestream/markers.h"
#include "raster_lib/formats/jpeg2000_core/codestream/progression_order.h"
#include "raster_lib/formats/jpeg2000_core/reader/main_header.h"
#include "raster_lib/formats/jpeg2000_core/reader/packet_header.h"
#include "raster_lib/formats/jpeg2000_core/reader/reconstruction.h"
#include "raster_lib/formats/jpeg2000_core/reader/tag_tree.h"
#include "raster_lib/formats/jpeg2000_core/reader/tile_geometry.h"

namespace kxraster::formats::jpeg2000_core {

namespace {

using ull = unsigned long long;

const char* tf(bool b) { return b ? "true" : "false"; }

uint16_t be16(std::span<const uint8_t> d, uint64_t i) { return static_cast<uint16_t>(d[i] << 8 | d[i + 1]); }

// Marker codes of the main header, and of each tile-part header in the
// order of `tile_parts` (whose structure parse_tile_parts has checked).
struct HeaderMarkers {
  std::vector<uint16_t> main;
  std::vector<std::vector<uint16_t>> tile_parts;
};

HeaderMarkers header_markers(std::span<const uint8_t> cs, const std::vector<TilePartInfo>& tile_parts) {
  HeaderMarkers out;
  const uint64_t n = cs.size();
  // Segments from p up to SOT, SOD or `end`; returns where the walk stopped.
  auto walk = [&](uint64_t p, uint64_t end, std::vector<uint16_t>& codes) {
    while (p + 2 <= end) {
      if (cs[p] != 0xFF) { ++p; continue; }
      const uint16_t code = be16(cs, p);
      if (code == marker::kSot || code == marker::kSod || code == marker::kEoc) return p;
      if (p + 4 > end) return end;
      codes.push_back(code);
      const uint16_t len = be16(cs, p + 2);
      if (len < 2) return end;
      p += 2 + uint64_t{len};
    }
    return end;
  };
  uint64_t pos = walk(2, n, out.main);
  for (const TilePartInfo& tp : tile_parts) {
    out.tile_parts.emplace_back();
    while (pos + 12 <= n && be16(cs, pos) != marker::kSot) ++pos;  // normally already there
    if (pos + 12 > n || tp.data_start < 2) break;
    const uint64_t lsot = std::max<uint64_t>(be16(cs, pos + 2), 10);
    walk(pos + 2 + lsot, std::min<uint64_t>(tp.data_start - 2, n), out.tile_parts.back());
    pos = tp.data_end;
  }
  return out;
}

Jp2Error refuse(const std::string& what) { return Jp2Error::invalid_codestream(0, what); }

// Per-tile header state of one code-block (every component).
struct CbHeaderState {
  uint32_t lblock = 3;
  uint8_t zero_bitplanes = 0;
  bool included = false;
};

// A code-block's contribution to one packet.
struct Segment {
  uint64_t s = 0, column = 0, row = 0, local_column = 0, local_row = 0;
  uint32_t length = 0, passes = 0, lblock = 0;
};

struct TreePair {
  TagTree inclusion, zero_bitplanes;
  TreePair(uint64_t w, uint64_t h) : inclusion(w, h), zero_bitplanes(w, h) {}
};

// One tile's parsed packets, ready for reconstruction.
struct TileWork {
  TileLayout layout;
  TileCodeBlocks blocks;
  std::vector<uint8_t> joined;  // the tile's data when it came in several tile-parts
  bool tile_00 = false;
};

uint32_t floor_log2(uint32_t v) {
  uint32_t r = 0;
  while (v >>= 1) ++r;
  return r;
}

class PacketReader {
 public:
  PacketReader(const GeoJp2& image, uint64_t component, const EnvSnapshot& env, TileWork& work)
      : image_(image), c_(component), env_(env), w_(work), L_(work.layout) {}

  void run();

 private:
  bool probe(uint64_t c, uint64_t r, uint64_t p, uint64_t layer) const {
    return env_.packet_probe_comp && env_.packet_probe_res && env_.packet_probe_precinct && env_.packet_probe_layer &&
           *env_.packet_probe_comp == c && *env_.packet_probe_res == r && *env_.packet_probe_precinct == p &&
           *env_.packet_probe_layer == layer;
  }
  TreePair& trees(uint64_t c, uint64_t r, uint64_t p, uint64_t slot, const PrecinctSubbandTopology& t) {
    auto& group = trees_[c * (uint64_t{L_.levels} + 1) + r];
    if (group.size() <= p) group.resize(L_.entries[c * (uint64_t{L_.levels} + 1) + r].size());
    auto& tp = group[p][slot];
    if (!tp) tp = std::make_unique<TreePair>(t.columns, t.rows);
    return *tp;
  }

  const GeoJp2& image_;
  const uint64_t c_;
  const EnvSnapshot& env_;
  TileWork& w_;
  const TileLayout& L_;
  std::vector<std::vector<std::array<std::unique_ptr<TreePair>, 3>>> trees_;
};

void PacketReader::run() {
  const std::span<const uint8_t> data = w_.blocks.data;
  const uint64_t len = data.size();
  const uint64_t C = L_.components, NL = L_.levels;
  const bool tile_00 = w_.tile_00;
  const bool dq = env_.debug_dequant;

  // Header states of every component's code-blocks; byte ranges of the
  // requested component's.
  std::vector<std::vector<std::vector<CbHeaderState>>> states(C);
  for (auto& per_c : states) {
    per_c.resize(L_.subbands.size());
    for (const SubbandDesc& sb : L_.subbands) per_c[sb.index].resize(sb.cb_columns * sb.cb_rows);
  }
  trees_.clear();
  trees_.resize(C * (NL + 1));
  struct Range { uint64_t s, cb, pos, len; uint32_t passes; };
  std::vector<Range> ranges;

  uint64_t pos = 0, counter = 0;
  std::vector<Segment> segs;
  for (const Packet& pk : L_.packets) {
    ++counter;
    if (pos >= len) break;
    const uint64_t layer = pk.layer, r = pk.r, c = pk.c, p = pk.p;
    const bool first_precinct = layer == 0 && r == 0 && pk.px == 0 && pk.py == 0;
    if (pos + 1 < len && data[pos] == 0xFF && data[pos + 1] == 0x91) {
      pos += 6;
      if (pos > len) break;
      if (pos == len) {
        if (dq && first_precinct)
          std::fprintf(stderr, "[proper] res=%llu px=%llu py=%llu: body exhausted at byte_pos=%llu/%llu\n", ull(r),
                       ull(pk.px), ull(pk.py), ull(pos), ull(len));
        break;
      }
    }
    const uint32_t present = data[pos] >> 7;
    HeaderBitReader br(data.data(), len, pos * 8 + 1);
    const bool d3 = dq && layer == 0 && r == 0 && pk.px <= 1 && pk.py == 0;
    if (d3)
      std::fprintf(stderr, "[proper] layer=%llu res=%llu px=%llu py=%llu: zero_bit=%u byte_pos=%llu\n", ull(layer),
                   ull(r), ull(pk.px), ull(pk.py), present, ull(pos));
    if (!present) {
      pos += 1;
      if (pos + 1 < len && data[pos] == 0xFF && data[pos + 1] == 0x92) pos += 2;
      continue;
    }

    const bool probed = probe(c, r, p, layer);
    segs.clear();
    const uint64_t s_first = r == 0 ? 0 : 3 * r - 2, s_count = r == 0 ? 1 : 3;
    bool header_ok = true;
    for (uint64_t k = 0; k < s_count && header_ok; ++k) {
      const uint64_t s = s_first + k;
      const PrecinctSubbandTopology* topo = L_.topology(c, r, p, s);
      if (!topo) {
        if (probed)
          std::fprintf(stderr, "[native_packet_probe] pkt=%llu comp=%llu res=%llu precinct=%llu layer=%llu subband=%llu topology=missing\n",
                       ull(counter), ull(c), ull(r), ull(p), ull(layer), ull(s));
        continue;
      }
      TreePair& tp = trees(c, r, p, k, *topo);
      if (probed)
        std::fprintf(stderr,
                     "[native_packet_probe] pkt=%llu comp=%llu res=%llu precinct=%llu layer=%llu subband=%llu "
                     "topology=present cb_range_x=[%llu..%llu) cb_range_y=[%llu..%llu)\n",
                     ull(counter), ull(c), ull(r), ull(p), ull(layer), ull(s), ull(topo->first_column),
                     ull(topo->end_column), ull(topo->first_row), ull(topo->end_row));
      const SubbandDesc& sb = L_.subbands[s];
      auto& grid = states[c][s];
      for (uint64_t row = topo->first_row; row < topo->end_row && header_ok; ++row) {
        for (uint64_t col = topo->first_column; col < topo->end_column; ++col) {
          if (col >= sb.cb_columns || row >= sb.cb_rows) continue;
          const uint64_t lc = col - topo->first_column, lr = row - topo->first_row;
          CbHeaderState& st = grid[row * sb.cb_columns + col];
          bool included = false;
          if (!st.included) {
            const TagTreeAnswer a = tp.inclusion.read_threshold(lc, lr, static_cast<uint32_t>(std::min<uint64_t>(layer + 1, UINT32_MAX)), br);
            if (a == TagTreeAnswer::OutOfData) {
              if (probed)
                std::fprintf(stderr, "[native_packet_probe] pkt=%llu comp=%llu res=%llu precinct=%llu layer=%llu subband=%llu cb_local=(%llu, %llu) incl=truncated\n",
                             ull(counter), ull(c), ull(r), ull(p), ull(layer), ull(s), ull(lc), ull(lr));
              if (dq && first_precinct) std::fprintf(stderr, "[proper] CB(%llu,%llu) incl=None (truncated)\n", ull(col), ull(row));
              header_ok = false;
              break;
            }
            included = a == TagTreeAnswer::Below;
          } else {
            const auto bit = br.read_bit();
            if (!bit) {
              if (probed)
                std::fprintf(stderr, "[native_packet_probe] pkt=%llu comp=%llu res=%llu precinct=%llu layer=%llu subband=%llu cb_local=(%llu, %llu) incl=truncated\n",
                             ull(counter), ull(c), ull(r), ull(p), ull(layer), ull(s), ull(lc), ull(lr));
              if (dq && first_precinct) std::fprintf(stderr, "[proper] CB(%llu,%llu) incl=None (truncated)\n", ull(col), ull(row));
              header_ok = false;
              break;
            }
            included = *bit == 1;
          }
          if (probed)
            std::fprintf(stderr, "[native_packet_probe] pkt=%llu comp=%llu res=%llu precinct=%llu layer=%llu subband=%llu cb_local=(%llu, %llu) incl=%s\n",
                         ull(counter), ull(c), ull(r), ull(p), ull(layer), ull(s), ull(lc), ull(lr), tf(included));
          if (dq && first_precinct) std::fprintf(stderr, "[proper] CB(%llu,%llu) incl=%s\n", ull(col), ull(row), tf(included));
          if (!included) continue;

          const bool cb00 = tile_00 && s == 0 && col == 0 && row == 0;
          if (!st.included) {
            uint32_t k2 = 0;
            TagTreeAnswer a = tp.zero_bitplanes.read_threshold(lc, lr, 1, br);
            while (a == TagTreeAnswer::NotBelow) {
              if (++k2 >= 32) break;
              a = tp.zero_bitplanes.read_threshold(lc, lr, k2 + 1, br);
            }
            st.zero_bitplanes = static_cast<uint8_t>(k2);
            if (dq && cb00)
              std::fprintf(stderr, "[proper] target_comp=%llu packet_comp=%llu LL CB(0,0) zbp(missing_bp)=%u\n", ull(c_),
                           ull(c), k2);
          }
          st.included = true;

          const auto passes = hdr_decode_num_classic_coding_passes(br);
          if (!passes) { header_ok = false; break; }
          uint32_t inc = 0;
          bool out = false;
          for (;;) {
            const auto b = br.read_bit();
            if (!b) { out = true; break; }
            if (*b == 0) break;
            if (inc < UINT32_MAX) ++inc;
          }
          if (out) { header_ok = false; break; }
          st.lblock = st.lblock > UINT32_MAX - inc ? UINT32_MAX : st.lblock + inc;
          const uint32_t extra = floor_log2(*passes);
          const uint32_t len_bits = st.lblock > UINT32_MAX - extra ? UINT32_MAX : st.lblock + extra;
          if (dq && cb00)
            std::fprintf(stderr,
                         "[proper] target_comp=%llu packet_comp=%llu LL CB(0,0) passes=%u lblock_inc=%u lblock=%u len_bits=%u\n",
                         ull(c_), ull(c), unsigned(*passes), inc, st.lblock, len_bits);
          if (len_bits > 31) { header_ok = false; break; }
          const auto length = br.read_bits(len_bits);
          if (!length) { header_ok = false; break; }
          if (probed)
            std::fprintf(stderr, "[native_packet_probe] pkt=%llu comp=%llu res=%llu precinct=%llu layer=%llu subband=%llu cb_local=(%llu, %llu) passes=%u lblock=%u seg_len=%u\n",
                         ull(counter), ull(c), ull(r), ull(p), ull(layer), ull(s), ull(lc), ull(lr), unsigned(*passes),
                         st.lblock, *length);
          segs.push_back(Segment{s, col, row, lc, lr, *length, *passes, st.lblock});
        }
      }
    }

    // Header end: to the next byte boundary, then an optional EPH.
    const uint64_t bit_pos = br.bit_position();
    pos = (bit_pos + 7) / 8;
    if (pos + 1 < len && data[pos] == 0xFF && data[pos + 1] == 0x92) pos += 2;
    if (dq && tile_00 && first_precinct) {
      std::fprintf(stderr, "[packet_header_align] BEFORE: bit_pos=%llu byte_pos=%llu bit_offset=%llu\n", ull(bit_pos),
                   ull(bit_pos / 8), ull(bit_pos % 8));
      std::fprintf(stderr, "[packet_header_align] AFTER: byte_pos=%llu (segs.len=%zu)\n", ull(pos), segs.size());
    }
    if (d3)
      std::fprintf(stderr, "[proper] layer=%llu res=%llu px=%llu py=%llu: segs=%zu byte_pos=%llu\n", ull(layer), ull(r),
                   ull(pk.px), ull(pk.py), segs.size(), ull(pos));

    // Bodies.
    bool tile_ends = false;
    for (const Segment& sg : segs) {
      if (pos + sg.length > len) { tile_ends = true; break; }
      if (env_.packet_assignment_trace && tile_00 && env_.packet_assignment_comp == c_ &&
          env_.packet_assignment_comp == c && layer <= env_.packet_assignment_layer_max &&
          r <= env_.packet_assignment_res_max && p <= env_.packet_assignment_precinct_max)
        std::fprintf(stderr,
                     "[native_packet_assign] pkt=%llu comp=%llu res=%llu precinct=%llu layer=%llu subband=%llu "
                     "cb_global=(%llu, %llu) cb_local=(%llu, %llu) passes=%u lblock=%u seg_len=%u byte=[%llu..%llu)\n",
                     ull(counter), ull(c), ull(r), ull(p), ull(layer), ull(sg.s), ull(sg.column), ull(sg.row),
                     ull(sg.local_column), ull(sg.local_row), sg.passes, sg.lblock, sg.length, ull(pos),
                     ull(pos + sg.length));
      if (c == c_) {
        if (dq && sg.s == 0 && sg.column <= 1 && sg.row == 0)
          std::fprintf(stderr, "[proper]   cb si=%llu (%llu,%llu) seg=%u bytes\n", ull(sg.s), ull(sg.column),
                       ull(sg.row), sg.length);
        ranges.push_back(Range{sg.s, sg.row * L_.subbands[sg.s].cb_columns + sg.column, pos, sg.length, sg.passes});
      }
      pos += sg.length;
    }
    if (tile_ends) break;
  }

  // Group the requested component's ranges per code-block, keeping packet order.
  TileCodeBlocks& out = w_.blocks;
  out.subbands.resize(L_.subbands.size());
  for (const SubbandDesc& sb : L_.subbands) {
    auto& grid = out.subbands[sb.index];
    grid.assign(sb.cb_columns * sb.cb_rows, CodeBlockBytes{});
    const auto& st = states[c_][sb.index];
    for (size_t i = 0; i < grid.size(); ++i) grid[i].zero_bitplanes = st[i].zero_bitplanes;
  }
  for (const Range& rg : ranges) {
    CodeBlockBytes& b = out.subbands[rg.s][rg.cb];
    ++b.segment_count;
    b.total_bytes += rg.len;
    b.coding_passes += rg.passes;
  }
  uint32_t next = 0;
  for (auto& grid : out.subbands)
    for (CodeBlockBytes& b : grid) {
      b.first_segment = next;
      next += b.segment_count;
      b.segment_count = 0;
    }
  out.segments.assign(next, {0, 0});
  for (const Range& rg : ranges) {
    CodeBlockBytes& b = out.subbands[rg.s][rg.cb];
    out.segments[b.first_segment + b.segment_count++] = {rg.pos, rg.len};
  }
}

}  // namespace

std::optional<std::string> unsupported_feature(const GeoJp2& image, const std::vector<TilePartInfo>& tile_parts) {
  const Siz& siz = image.siz;
  if (siz.xosiz != 0 || siz.yosiz != 0 || siz.xtosiz != 0 || siz.ytosiz != 0)
    return "An image or tile grid offset is not supported by the standard packet decoder";
  for (size_t c = 0; c < siz.components.size(); ++c)
    if (siz.components[c].xrsiz != 1 || siz.components[c].yrsiz != 1)
      return "Subsampled components are not supported by the standard packet decoder";
  if (image.cod.levels > 32) return "More than 32 decomposition levels are not supported";
  const uint8_t style = image.cod.code_block_style;
  if (style & 0x01) return "Selective arithmetic coding bypass is not supported by the standard packet decoder";
  if (style & 0x02) return "Context reset on each coding pass is not supported by the standard packet decoder";
  if (style & 0x04) return "Termination on each coding pass is not supported by the standard packet decoder";
  if (style & 0x08) return "Vertically causal contexts are not supported by the standard packet decoder";
  if (style & 0x20) return "Segmentation symbols are not supported by the standard packet decoder";
  if (style & 0xC0) return "High-throughput code-blocks are not supported by the standard packet decoder";
  if (image.poc) return "Progression order changes (POC) are not supported by the standard packet decoder";
  const HeaderMarkers markers = header_markers(image.codestream, tile_parts);
  auto feature = [](uint16_t code) -> const char* {
    switch (code) {
      case marker::kPoc: return "Progression order changes (POC) are not supported by the standard packet decoder";
      case marker::kCoc: return "Per-component coding styles (COC) are not supported by the standard packet decoder";
      case marker::kQcc: return "Per-component quantisation (QCC) is not supported by the standard packet decoder";
      case marker::kRgn: return "Regions of interest (RGN) are not supported by the standard packet decoder";
      case marker::kPpm:
      case marker::kPpt: return "Packed packet headers (PPM/PPT) are not supported by the standard packet decoder";
      default: return nullptr;
    }
  };
  for (const uint16_t code : markers.main)
    if (const char* why = feature(code)) return why;
  const uint64_t tiles = tiles_across(siz) * tiles_down(siz);
  for (size_t k = 0; k < tile_parts.size(); ++k) {
    const TilePartInfo& tp = tile_parts[k];
    if (tp.has_poc) return "Progression order changes (POC) are not supported by the standard packet decoder";
    if (tp.has_packed_packet_headers)
      return "Packed packet headers (PPM/PPT) are not supported by the standard packet decoder";
    if (k >= markers.tile_parts.size()) continue;
    for (const uint16_t code : markers.tile_parts[k]) {
      if (const char* why = feature(code)) return why;
      // The first tile-part's COD and QCD are read with the main header; they
      // describe the image only when it has a single tile.
      if ((code == marker::kCod || code == marker::kQcd) && (k != 0 || tiles != 1))
        return "Tile-specific coding or quantisation styles (COD/QCD in a tile-part header) are not supported by the "
               "standard packet decoder";
    }
  }
  return std::nullopt;
}

Jp2Result<std::vector<int32_t>> decode_component_proper(const GeoJp2& image, uint64_t component) {
  return decode_component_proper(image, component, EnvSnapshot::read());
}

Jp2Result<std::vector<int32_t>> decode_component_proper(const GeoJp2& image, uint64_t component,
                                                        const EnvSnapshot& env) {
  return decode_component_proper(image, component, env, 0);
}

Jp2Result<std::vector<int32_t>> decode_component_proper(const GeoJp2& image, uint64_t component,
                                                        const EnvSnapshot& env, uint8_t fraction_bits) {
  KX_ASSIGN_OR_RETURN(std::vector<TilePartInfo> tile_parts, image.parse_tile_parts());
  const Siz& siz = image.siz;
  const uint64_t C = siz.components.size();
  if (component >= C) return kxbase::Err(Jp2Error::component_out_of_range(component, C));
  KX_RETURN_IF_ERROR(check_image_limits(image, image.codestream.size()));
  if (auto why = unsupported_feature(image, tile_parts)) return kxbase::Err(refuse(*why));
  const SizComponent& sc = siz.components[component];
  if (sc.bit_depth() > 31) return kxbase::Err(Jp2Error::unsupported_bit_depth(sc.bit_depth()));
  const auto grid = tile_grid(siz);
  if (!grid) return kxbase::Err(refuse("Tile size must not be zero"));
  const Cod& cod = image.cod;
  const uint64_t W = grid->width, H = grid->height, TX = grid->tiles_x, TY = grid->tiles_y;

  // Each tile's packet data, its tile-parts appended in codestream order.
  std::vector<std::vector<std::pair<uint64_t, uint64_t>>> parts(TX * TY);
  for (const TilePartInfo& tp : tile_parts)
    if (tp.tile_index < TX * TY && tp.data_end > tp.data_start && tp.data_end <= image.codestream.size())
      parts[tp.tile_index].emplace_back(tp.data_start, tp.data_end);

  if (env.debug_dequant)
    std::fprintf(stderr,
                 "[decode_component_proper] img=%llux%llu tiles=%llux%llu tilesize=%ux%u nl=%u layers=%llu lossless=%s "
                 "cb=%ux%u cblk_style=0x%02X progression=%s scod=0x%02X\n",
                 ull(W), ull(H), ull(TX), ull(TY), siz.xtsiz, siz.ytsiz, unsigned(cod.levels),
                 ull(std::max<uint64_t>(cod.layers, 1)), tf(cod.transform == 1), 1u << std::min(cod.xcb + 2, 31),
                 1u << std::min(cod.ycb + 2, 31), unsigned(cod.code_block_style), progression_order_name(cod.progression),
                 unsigned(cod.scod));

  // A single tile's samples become the plane as they are; otherwise tiles
  // are copied into a zeroed plane (tiles without data stay 0).
  const bool single_tile = TX * TY == 1;
  std::vector<int32_t> plane;
  if (!single_tile) plane.assign(W * H, 0);
  const ComponentCoding coding{cod.transform == 1, sc.bit_depth(), sc.is_signed(), &image.qcd, fraction_bits};
  const bool quiet = !(env.debug_dequant || env.debug_entropy_ab || env.debug_ll_block_ab ||
                       env.debug_cl_sig_stream || env.debug_ll_cleanup_trace || env_presence("JPEG2000_DEBUG_CB_SUMMARY"));
  std::optional<TopologyProbe> topo_probe;
  if (env.packet_probe_comp && env.packet_probe_res && env.packet_probe_precinct)
    topo_probe = TopologyProbe{*env.packet_probe_comp, *env.packet_probe_res, *env.packet_probe_precinct};
  const PrecinctOrderSwitches order{env.force_component_first_precinct_order, env.force_x_major_precinct_order};

  // Packets are read tile by tile in order; without diagnostics the tiles are
  // then reconstructed together on the worker pool.
  std::vector<std::unique_ptr<TileWork>> pending;
  auto finish = [&](TileWork& w) {
    std::vector<int32_t> samples = reconstruct_tile(w.layout, w.blocks, coding, env, component, w.tile_00, quiet);
    if (single_tile && w.layout.tw == W && w.layout.th == H && samples.size() == W * H) {
      plane = std::move(samples);
      return;
    }
    if (plane.size() != W * H) plane.assign(W * H, 0);
    for (uint64_t y = 0; y < w.layout.th; ++y)
      std::copy_n(samples.data() + y * w.layout.tw, w.layout.tw, plane.data() + (w.layout.y0 + y) * W + w.layout.x0);
  };
  for (uint64_t ty = 0; ty < TY; ++ty)
    for (uint64_t tx = 0; tx < TX; ++tx) {
      const uint64_t index = tx + TX * ty;
      const auto& tp = parts[index];
      if (tp.empty()) continue;
      auto work = std::make_unique<TileWork>();
      if (tp.size() == 1) {
        work->blocks.data = std::span<const uint8_t>(image.codestream).subspan(tp[0].first, tp[0].second - tp[0].first);
      } else {
        for (const auto& [a, b] : tp)
          work->joined.insert(work->joined.end(), image.codestream.begin() + a, image.codestream.begin() + b);
        work->blocks.data = work->joined;
      }
      const uint64_t tile_len = work->blocks.data.size();
      const uint64_t precincts = count_tile_precincts(siz, cod, C, tx, ty);
      const uint64_t layers = std::max<uint64_t>(cod.layers, 1);
      // Every packet takes at least one byte, so a grid needing far more
      // packets than the data holds is refused before it is allocated.
      if (precincts > (tile_len + 65536) / layers)
        return kxbase::Err(refuse("Tile " + std::to_string(index) + " declares " + std::to_string(precincts) +
                                  " precincts in " + std::to_string(layers) + " layers, more packets than its " +
                                  std::to_string(tile_len) + " bytes of packet data can hold"));
      work->tile_00 = tx == 0 && ty == 0;
      work->layout = layout_tile(siz, cod, C, component, tx, ty, order, topo_probe);
      if (env.debug_dequant && work->tile_00)
        std::fprintf(stderr, "[decode_component_proper] tile(%llu,%llu) w=%llu h=%llu body.len=%llu\n", ull(tx), ull(ty),
                     ull(work->layout.tw), ull(work->layout.th), ull(tile_len));
      PacketReader(image, component, env, *work).run();
      if (env_presence("JPEG2000_DEBUG_CB_SUMMARY"))
        for (size_t s = 0; s < work->blocks.subbands.size(); ++s) {
          uint64_t non_empty = 0, total = 0;
          for (const CodeBlockBytes& b : work->blocks.subbands[s])
            if (b.total_bytes) { ++non_empty; total += b.total_bytes; }
          std::fprintf(stderr, "[cb_summary] component=%llu subband=%zu non_empty=%llu total_bytes=%llu\n",
                       ull(component), s, ull(non_empty), ull(total));
        }
      if (quiet) {
        pending.push_back(std::move(work));
      } else {
        finish(*work);
      }
    }
  if (pending.size() == 1) {
    finish(*pending[0]);
  } else if (!pending.empty()) {
    kxbase::global_pool().parallel_for(pending.size(), [&](size_t i) { finish(*pending[i]); });
  }
  if (plane.size() != W * H) plane.assign(W * H, 0);
  return plane;
}

}  // namespace kxraster::formats::jpeg2000_core
