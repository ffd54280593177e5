#include "raster_lib/formats/jpeg2000_core/reader/multi_layer.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "raster_lib/formats/jpeg2000_core/codestream/markers.h"
#include "raster_lib/formats/jpeg2000_core/entropy/block_decoder.h"
#include "raster_lib/formats/jpeg2000_core/reader/main_header.h"
#include "raster_lib/formats/jpeg2000_core/reader/packet_header.h"
#include "raster_lib/formats/jpeg2000_core/wavelet/dwt.h"

namespace kxraster::formats::jpeg2000_core {
namespace {

Jp2Error refuse(const std::string& what) {
  return Jp2Error::invalid_codestream(0, "multi-layer decoding does not support " + what);
}

std::string hex2(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%02X", v & 0xFF);
  return b;
}

// A subband placed in the W0 x H0 coefficient grid (Mallat layout); k is its
// index in QCD order: LL, then HL, LH, HH of each level from the coarsest.
struct Band {
  uint32_t y0 = 0, x0 = 0, w = 0, h = 0;
  uint32_t k = 0;
  uint8_t orientation = 0;  // 0 LL, 1 HL, 2 LH, 3 HH
  uint32_t level = 0;       // decomposition level (0 for LL)
};

std::vector<Band> bands_of(uint32_t w0, uint32_t h0, uint32_t levels) {
  std::vector<uint32_t> w(levels + 1), h(levels + 1);
  w[0] = w0;
  h[0] = h0;
  for (uint32_t r = 1; r <= levels; ++r) {
    w[r] = (w[r - 1] + 1) / 2;
    h[r] = (h[r - 1] + 1) / 2;
  }
  std::vector<Band> out;
  out.push_back({0, 0, w[levels], h[levels], 0, 0, 0});
  for (uint32_t l = levels; l >= 1; --l) {
    const uint32_t k = 1 + 3 * (levels - l);
    const uint32_t dw = w[l - 1] - w[l], dh = h[l - 1] - h[l];
    out.push_back({0, w[l], dw, h[l], k, 1, l});
    out.push_back({h[l], 0, w[l], dh, k + 1, 2, l});
    out.push_back({h[l], w[l], dw, dh, k + 2, 3, l});
  }
  return out;
}

// Packet-header state of the one code-block of a subband.
struct CbState {
  uint64_t zero_planes = 0;
  uint32_t lblock = 3;
  uint32_t inclusion_bound = 0;
  uint32_t passes = 0;  // coding passes whose bytes were gathered
  bool included = false;
  bool inclusion_known = false;
};

uint32_t floor_log2(uint32_t v) { return 31 - uint32_t(__builtin_clz(v)); }

std::string byte_list(const std::vector<uint8_t>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s + "]";
}

[[gnu::format(printf, 1, 2)]] void trace(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
}

// Step size parameters of subband k: the QCD entry, derived from the LL
// entry for scalar derived quantisation (T.800 E.1.1.2), else the fallback
// the caller gives for a missing entry.
struct StepEntry {
  uint32_t exponent;
  uint32_t mantissa;
};
StepEntry step_entry(const Qcd& qcd, const Band& b, uint32_t levels, StepEntry missing) {
  if (qcd.style() == 1 && !qcd.values.empty()) {
    const uint32_t e0 = Qcd::exponent(qcd.values[0]);
    const uint32_t drop = b.k == 0 ? 0 : levels - b.level;  // eps_b = eps_0 - N_L + n_b
    return {e0 >= drop ? e0 - drop : 0, Qcd::mantissa(qcd.values[0])};
  }
  if (b.k < qcd.values.size()) return {Qcd::exponent(qcd.values[b.k]), Qcd::mantissa(qcd.values[b.k])};
  return missing;
}

}  // namespace

Jp2Result<void> check_multi_layer_limits(const GeoJp2& image) {
  const Siz& siz = image.siz;
  // T.800 bounds that the sizes below rely on: code-blocks of 4 to 1024
  // samples a side and 4096 in all, at most 32 decomposition levels.
  const Cod& cod = image.cod;
  if (cod.xcb > 8 || cod.ycb > 8 || cod.xcb + cod.ycb > 8)
    return kxbase::Err(Jp2Error::invalid_codestream(
        0, "Invalid code-block size exponents xcb=" + std::to_string(cod.xcb) + " ycb=" + std::to_string(cod.ycb)));
  if (cod.levels > 32)
    return kxbase::Err(
        Jp2Error::invalid_codestream(0, "Invalid number of decomposition levels: " + std::to_string(cod.levels)));
  if (tiles_across(siz) * tiles_down(siz) != 1)
    return kxbase::Err(refuse(std::to_string(tiles_across(siz) * tiles_down(siz)) + " tiles"));
  if (siz.xosiz || siz.yosiz || siz.xtosiz || siz.ytosiz) return kxbase::Err(refuse("an image or tile offset"));
  for (const auto& c : siz.components)
    if (c.xrsiz != 1 || c.yrsiz != 1) return kxbase::Err(refuse("subsampled components"));
  if (image.cod.has_precinct_sizes()) return kxbase::Err(refuse("explicit precinct sizes"));
  // Predictable termination (0x10) only changes how the encoder flushes.
  if (image.cod.code_block_style & ~0x10u)
    return kxbase::Err(refuse("code-block style " + hex2(image.cod.code_block_style)));
  const uint32_t cbw = 1u << image.cod.code_block_width_exp(), cbh = 1u << image.cod.code_block_height_exp();
  for (const Band& b : bands_of(image.width, image.height, image.cod.levels))
    if (b.w > cbw || b.h > cbh)
      return kxbase::Err(refuse("a " + std::to_string(b.w) + "x" + std::to_string(b.h) + " subband in " +
                                std::to_string(cbw) + "x" + std::to_string(cbh) + " code-blocks"));
  KX_ASSIGN_OR_RETURN(const auto markers, scan_main_header(image.codestream));
  for (const auto& m : markers) {
    switch (m.code) {
      case marker::kCoc: return kxbase::Err(refuse("COC segments"));
      case marker::kQcc: return kxbase::Err(refuse("QCC segments"));
      case marker::kRgn: return kxbase::Err(refuse("RGN segments"));
      case marker::kPoc: return kxbase::Err(refuse("POC segments"));
      case marker::kPpm:
      case marker::kPpt: return kxbase::Err(refuse("packed packet headers (PPM/PPT)"));
      default: break;
    }
  }
  KX_ASSIGN_OR_RETURN(const auto parts, image.parse_tile_parts());
  if (parts.size() > 1) return kxbase::Err(refuse(std::to_string(parts.size()) + " tile-parts"));
  if (!parts.empty()) {
    const TilePartInfo& t = parts[0];
    if (t.has_poc) return kxbase::Err(refuse("POC segments"));
    if (t.has_packed_packet_headers) return kxbase::Err(refuse("packed packet headers (PPM/PPT)"));
    if (t.cod_override && !(*t.cod_override == image.cod)) return kxbase::Err(refuse("a tile COD segment"));
  }
  return {};
}

Jp2Result<std::vector<int32_t>> decode_component_v2(const GeoJp2& image, uint16_t component) {
  return decode_component_v2(image, component, EnvSnapshot::read());
}

Jp2Result<std::vector<int32_t>> decode_component_v2(const GeoJp2& image, uint16_t component, const EnvSnapshot& env) {
  const uint32_t ncomp = image.components == 0 ? 1 : image.components;
  if (component >= ncomp) return kxbase::Err(Jp2Error::component_out_of_range(component, ncomp));
  KX_RETURN_IF_ERROR(check_multi_layer_limits(image));

  const Cod& cod = image.cod;
  const Qcd& qcd = image.qcd;
  const bool has_siz = component < image.siz.components.size();
  const uint32_t bits = has_siz ? image.siz.components[component].bit_depth() : image.bit_depth;
  const bool is_signed = has_siz ? image.siz.components[component].is_signed() : image.is_signed;
  const bool lossless = cod.transform == 1;
  const uint32_t w0 = image.width, h0 = image.height, levels = cod.levels;
  const bool dbg = env.debug_dequant;

  if (dbg)
    trace("[decode_component_v2] w=%u h=%u nl=%u num_layers=%u lossless=%s cb=%ux%u cblk_style=0x%02X "
          "progression=%s scod=0x%02X precincts=%s\n",
          w0, h0, levels, unsigned(cod.layers), lossless ? "true" : "false", 1u << cod.code_block_width_exp(),
          1u << cod.code_block_height_exp(), unsigned(cod.code_block_style), progression_order_name(cod.progression),
          unsigned(cod.scod), byte_list(cod.precincts).c_str());

  const std::vector<Band> bands = bands_of(w0, h0, levels);
  std::vector<std::vector<CbState>> state(ncomp, std::vector<CbState>(bands.size()));
  std::vector<std::vector<uint8_t>> data(bands.size());  // the requested component's code-block bytes

  // The tile's packet data: checked above to be one tile-part of the one tile.
  KX_ASSIGN_OR_RETURN(const auto parts, image.parse_tile_parts());
  if (parts.empty()) return kxbase::Err(Jp2Error::invalid_codestream(0, "SOD not found in tile 0"));
  const std::span<const uint8_t> cs(image.codestream);
  const uint64_t start = std::min<uint64_t>(parts[0].data_start, cs.size());
  const uint64_t end = std::clamp<uint64_t>(parts[0].data_end, start, cs.size());
  const uint8_t* d = cs.data() + start;
  const uint64_t n = end - start;
  uint64_t p = 0;

  // One packet: false once parsing has to stop.
  auto packet = [&](uint32_t comp, uint32_t r, uint32_t layer) -> bool {
    if (p >= n) return false;
    if (n - p >= 2 && d[p] == 0xFF && d[p + 1] == 0x91) {  // SOP
      p += 6;
      if (p >= n) return false;
    }
    struct Segment {
      uint32_t band;
      uint32_t length;
      uint32_t passes;
    };
    Segment segs[3];
    int nseg = 0;
    HeaderBitReader br(d, n, p * 8);
    const auto first = br.read_bit();
    const bool non_empty = first && *first == 1;
    if (!non_empty) {
      p += 1;
    } else {
      const uint32_t b_first = r == 0 ? 0 : 3 * r - 2, b_last = r == 0 ? 0 : 3 * r;
      for (uint32_t s = b_first; s <= b_last; ++s) {
        const Band& band = bands[s];
        if (band.w == 0 || band.h == 0) continue;  // no code-block, nothing coded
        CbState& cb = state[comp][s];
        bool in_layer;
        if (cb.included) {
          const auto b = br.read_bit();
          if (!b) break;
          in_layer = *b == 1;
        } else {
          bool ended = false;
          while (cb.inclusion_bound < layer + 1 && !cb.inclusion_known) {
            const auto b = br.read_bit();
            if (!b) { ended = true; break; }
            if (*b) cb.inclusion_known = true; else ++cb.inclusion_bound;
          }
          if (ended) break;
          in_layer = cb.inclusion_known && cb.inclusion_bound <= layer;
          if (in_layer) {
            uint64_t zeros = 0;
            bool got_one = false;
            for (int i = 0; i < 32; ++i) {
              const auto b = br.read_bit();
              if (!b) { ended = true; break; }
              if (*b) { got_one = true; break; }
              ++zeros;
            }
            if (ended) break;
            (void)got_one;
            cb.zero_planes = zeros;
            if (dbg) trace("[layer %u] sb[%u] first_inclusion: missing_bitplanes=%llu\n", layer, s,
                           (unsigned long long)zeros);
          }
        }
        if (!in_layer) continue;
        cb.included = true;
        const auto passes = hdr_decode_num_classic_coding_passes(br);
        if (!passes) break;
        uint32_t ones = 0;
        bool ended = false;
        for (;;) {
          const auto b = br.read_bit();
          if (!b) { ended = true; break; }
          if (!*b) break;
          ++ones;
        }
        if (ended) break;
        cb.lblock = cb.lblock > UINT32_MAX - ones ? UINT32_MAX : cb.lblock + ones;
        const uint64_t length_bits = uint64_t(cb.lblock) + floor_log2(*passes);
        if (length_bits > 31) break;
        const auto length = br.read_bits(uint32_t(length_bits));
        if (!length) break;
        segs[nseg++] = {s, *length, *passes};
      }
      p = (br.bit_position() + 7) / 8;
    }
    if (n - std::min(p, n) >= 2 && d[p] == 0xFF && d[p + 1] == 0x92) p += 2;  // EPH
    if (!non_empty) return true;
    if (comp == component && r == 0 && dbg && nseg == 0) trace("[layer %u] sb[0] no segment\n", layer);
    for (int i = 0; i < nseg; ++i) {
      const Segment& sg = segs[i];
      if (sg.length > n - std::min(p, n)) return false;
      if (comp == component) {
        auto& bytes = data[sg.band];
        const size_t before = bytes.size();
        bytes.insert(bytes.end(), d + p, d + p + sg.length);
        CbState& cb = state[comp][sg.band];
        cb.passes = cb.passes > UINT32_MAX - sg.passes ? UINT32_MAX : cb.passes + sg.passes;
        if (dbg && sg.band == 0)
          trace("[layer %u] sb[0] segment: %u bytes (idx count %zu \u2192 %zu)\n", layer, sg.length, before,
                bytes.size());
      }
      p += sg.length;
    }
    return true;
  };

  // Packets in the order COD names; with one precinct per resolution the
  // position-driven orders reduce to loops over resolutions, components
  // and layers.
  const uint32_t nres = levels + 1, nlay = cod.layers;
  [&] {
    switch (cod.progression) {
      case ProgressionOrder::Lrcp:
        for (uint32_t l = 0; l < nlay; ++l)
          for (uint32_t r = 0; r < nres; ++r)
            for (uint32_t c = 0; c < ncomp; ++c)
              if (!packet(c, r, l)) return;
        return;
      case ProgressionOrder::Rlcp:
        for (uint32_t r = 0; r < nres; ++r)
          for (uint32_t l = 0; l < nlay; ++l)
            for (uint32_t c = 0; c < ncomp; ++c)
              if (!packet(c, r, l)) return;
        return;
      case ProgressionOrder::Rpcl:
        for (uint32_t r = 0; r < nres; ++r)
          for (uint32_t c = 0; c < ncomp; ++c)
            for (uint32_t l = 0; l < nlay; ++l)
              if (!packet(c, r, l)) return;
        return;
      case ProgressionOrder::Pcrl:
      case ProgressionOrder::Cprl:
        for (uint32_t c = 0; c < ncomp; ++c)
          for (uint32_t r = 0; r < nres; ++r)
            for (uint32_t l = 0; l < nlay; ++l)
              if (!packet(c, r, l)) return;
        return;
    }
  }();

  // Code-blocks of the requested component.
  const uint32_t guard = qcd.guard_bits();
  const entropy::BlockSwitches sw = entropy::BlockSwitches::from(env);
  const size_t grid_size = size_t(w0) * h0;
  std::vector<int32_t> block;
  // Reconstruction points (T.800 E.1.1.1 with r = 1/2): a non-zero
  // coefficient is placed half a plane below the lowest plane decoded for
  // it, so that a code-block cut short by its layers lands in the middle of
  // what it left open, and a quantisation index in the middle of its
  // interval. Integer (5/3) coefficients take the offset only when it is
  // whole, that is when planes are missing.
  std::vector<double> half_planes;
  auto decode_band = [&](const Band& b, uint32_t exponent) -> std::pair<uint32_t, uint32_t> {
    const CbState& cb = state[component][b.k];
    const uint32_t raw = exponent + guard >= 1 ? exponent + guard - 1 : 0;
    const uint32_t num_bp = cb.zero_planes < raw ? uint32_t(raw - cb.zero_planes) : 1;
    block.assign(size_t(b.w) * b.h, 0);
    const uint32_t passes = entropy::decode_block_standard_j2k_into(data[b.k], b.w, b.h, num_bp, b.orientation, 0,
                                                                    sw, block, cb.passes);
    half_planes.assign(block.size(), 0.0);
    for (size_t i = 0; i < block.size(); ++i) {
      if (block[i] == 0) continue;
      const uint32_t m = block[i] < 0 ? 0u - uint32_t(block[i]) : uint32_t(block[i]);
      half_planes[i] = std::ldexp(0.5, int(entropy::lowest_decoded_plane(m, num_bp, passes)));
    }
    return {raw, num_bp};
  };

  std::vector<int32_t> samples;
  if (lossless) {
    if (dbg) trace("[lossless] guard_bits=%u bits=%u nl=%u\n", guard, bits, levels);
    samples.assign(grid_size, 0);
    for (const Band& b : bands) {
      if (b.w == 0 || b.h == 0 || data[b.k].empty()) continue;
      const StepEntry e = step_entry(qcd, b, levels, {levels + bits, 0});
      const auto [raw, num_bp] = decode_band(b, e.exponent);
      if (dbg && b.k == 0)
        trace("[lossless] sb[0]: exp=%u raw_bp=%u missing_bp=%llu num_bp=%u\n", e.exponent, raw,
              (unsigned long long)state[component][0].zero_planes, num_bp);
      // Integer coefficients: a truncated one gains its half plane when that is whole.
      for (size_t i = 0; i < block.size(); ++i)
        if (half_planes[i] >= 1.0) {
          const auto add = int64_t(half_planes[i]);
          block[i] = int32_t(std::clamp<int64_t>(block[i] < 0 ? block[i] - add : block[i] + add, INT32_MIN, INT32_MAX));
        }
      for (uint32_t y = 0; y < b.h; ++y)
        std::copy_n(block.data() + size_t(y) * b.w, b.w, samples.data() + size_t(b.y0 + y) * w0 + b.x0);
    }
    inv_dwt_53_multilevel_proper(samples, w0, h0, uint8_t(levels));
  } else {
    if (dbg) {
      trace("[qcd] sqcd=%02X guard_bits=%u num_step_sizes=%zu\n", unsigned(qcd.sqcd), guard, qcd.values.size());
      for (size_t i = 0; i < qcd.values.size() && i < 4; ++i)
        trace("[qcd] step_size[%zu] = 0x%04X (exp=%u mnt=%.3f)\n", i, unsigned(qcd.values[i]),
              unsigned(Qcd::exponent(qcd.values[i])), Qcd::mantissa(qcd.values[i]) / 2048.0);
    }
    std::vector<double> grid(grid_size, 0.0);
    for (const Band& b : bands) {
      if (b.w == 0 || b.h == 0 || data[b.k].empty()) continue;
      const StepEntry e = step_entry(qcd, b, levels, {bits, 0});
      const uint32_t gain = b.k == 0 ? 0 : b.k % 3 == 0 ? 2 : 1;
      const int rb = int(bits + gain);
      const double delta = (1.0 + e.mantissa / 2048.0) * std::ldexp(1.0, rb - int(e.exponent));
      const auto [raw, num_bp] = decode_band(b, e.exponent);
      const uint64_t missing = state[component][b.k].zero_planes;
      if (dbg && b.k == 0)
        trace("[ll_calc] qcd_idx=0 exp=%u mnt=%.3f guard_bits=%u raw_bp=%u missing_bp=%llu num_bp=%u\n",
              e.exponent, e.mantissa / 2048.0, guard, raw, (unsigned long long)missing, num_bp);
      if (dbg && b.k <= 3)
        trace("[lossy] sb[%u]: exp=%u mnt=%.3f log_gain=%u r_b=%d delta=%.10f num_bp=%u missing_bp=%llu\n", b.k,
              e.exponent, e.mantissa / 2048.0, gain, rb, delta, num_bp, (unsigned long long)missing);
      for (uint32_t y = 0; y < b.h; ++y) {
        double* row = grid.data() + size_t(b.y0 + y) * w0 + b.x0;
        const int32_t* q = block.data() + size_t(y) * b.w;
        const double* half = half_planes.data() + size_t(y) * b.w;
        for (uint32_t x = 0; x < b.w; ++x) {
          const double m = std::fabs(double(q[x])) + half[x];
          row[x] = (q[x] < 0 ? -m : m) * delta;
        }
      }
      if (dbg) {
        trace("[lossy] sb[%u] (0,0): q=%d delta=%.10f coeff=%.6f\n", b.k, block[0], delta, double(block[0]) * delta);
        if (b.k == 0)
          trace("[ll_subband_after_assembly] sb0 grid size %ux%u, fcoeff[0]=%.6f\n", b.w, b.h, grid[0]);
      }
    }
    samples = inv_dwt_97_multilevel_proper(grid, w0, h0, uint8_t(levels));
    if (samples.size() != grid_size) return kxbase::Err(Jp2Error::dwt_buffer_mismatch(grid_size, samples.size()));
    if (dbg && !samples.empty())
      trace("[pre-shift] sample[0]=%d bits=%u signed=%s check=(%s||%s)\n", samples[0], bits,
            is_signed ? "true" : "false", is_signed ? "false" : "true", bits == 16 ? "true" : "false");
  }

  // Level shift of unsigned components; signed ones, 16-bit included, are
  // coded centred on 0 and come back as they are.
  const bool shift = !is_signed;
  const int64_t offset = shift && bits >= 1 ? int64_t(1) << std::min<uint32_t>(bits - 1, 31) : 0;
  if (offset)
    for (auto& s : samples) s = int32_t(std::clamp<int64_t>(int64_t(s) + offset, INT32_MIN, INT32_MAX));
  if (dbg && !samples.empty()) {
    if (lossless)
      trace("[lossless] level-shift shift=%lld sample[0]=%d\n", (long long)offset, samples[0]);
    else if (offset)
      trace("[level-shift] shift=%lld (1<<%u), sample[0]=%d\n", (long long)offset, bits - 1, samples[0]);
  }
  return samples;
}

}  // namespace kxraster::formats::jpeg2000_core
