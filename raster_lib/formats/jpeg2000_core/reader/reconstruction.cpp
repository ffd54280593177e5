#include "raster_lib/formats/jpeg2000_core/reader/reconstruction.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "base/thread_pool.h"
#include "raster_lib/formats/jpeg2000_core/entropy/block_decoder.h"
#include "raster_lib/formats/jpeg2000_core/entropy/block_switches.h"
#include "raster_lib/formats/jpeg2000_core/wavelet/dwt.h"

namespace kxraster::formats::jpeg2000_core {

namespace {

using entropy::BlockSwitches;

BlockSwitches block_switches(const EnvSnapshot& env) {
  BlockSwitches s;
  s.run_mode = env.stdjk_enable_runmode;
  s.sample_list = env.debug_cl_sig_stream;
  s.sample_max = env.debug_cl_sig_stream_max;
  s.ll_cleanup_trace = env.debug_ll_cleanup_trace;
  return s;
}

template <class T>
std::string list(std::span<const T> v, size_t n) {
  std::string out = "[";
  for (size_t i = 0; i < std::min(n, v.size()); ++i) {
    if (i) out += ", ";
    out += std::to_string(v[i]);
  }
  return out + "]";
}

std::string hex_list(std::span<const uint8_t> v, size_t n) {
  std::string out = "[";
  char buf[4];
  for (size_t i = 0; i < std::min(n, v.size()); ++i) {
    std::snprintf(buf, sizeof buf, "%02x", v[i]);
    if (i) out += ", ";
    out += buf;
  }
  return out + "]";
}

uint64_t nonzero_count(const std::vector<int32_t>& v) {
  return static_cast<uint64_t>(std::count_if(v.begin(), v.end(), [](int32_t x) { return x != 0; }));
}

std::string first_nonzero(const std::vector<int32_t>& v) {
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i] != 0) return "(" + std::to_string(i) + ", " + std::to_string(v[i]) + ")";
  return "none";
}

struct Decoder {
  bool legacy = false;
  uint8_t orientation = 0;
  uint32_t flags = 0;
};

// Which code-block decoder a subband uses, by the diagnostic switches.
Decoder choose_decoder(uint64_t s, const EnvSnapshot& env) {
  if (env.diff_force_legacy_t1) return {true, 0, 0};
  if (s == 0) {
    if (env.diff_force_legacy_t1_ll) return {true, 0, 0};
    const uint32_t flags = (env.diff_ll_disable_sp ? entropy::kSkipSignificancePass : 0) |
                           (env.diff_ll_disable_mr ? entropy::kSkipRefinementPass : 0) |
                           (env.diff_ll_disable_cl ? entropy::kSkipCleanupPass : 0);
    return {false, 0, flags};
  }
  if (env.diff_force_legacy_t1_hf) return {true, 0, 0};
  const uint64_t kind = s % 3;  // 1 HL, 2 LH, 0 HH
  if (kind == 1) return {false, static_cast<uint8_t>(env.swap_hl_lh_kind ? 2 : 1), 0};
  if (kind == 2) return {false, static_cast<uint8_t>(env.swap_hl_lh_kind ? 1 : 2), 0};
  return {false, 3, 0};
}

// One code-block's place in the plane and how to decode it.
struct BlockJob {
  uint64_t subband = 0, column = 0, row = 0;
  uint64_t xs = 0, ys = 0, w = 0, h = 0;
  uint32_t num_bp = 0;
  uint32_t passes = entropy::kAllPasses;  // coding passes the packet headers signalled
  double step = 1.0;
  const CodeBlockBytes* bytes = nullptr;
};

// The block's codeword: one segment is used where it lies; several are
// joined in `scratch`.
std::span<const uint8_t> block_bytes(const TileCodeBlocks& blocks, const CodeBlockBytes& b,
                                     std::vector<uint8_t>& scratch) {
  if (b.segment_count == 1) {
    const auto [pos, len] = blocks.segments[b.first_segment];
    return blocks.data.subspan(pos, len);
  }
  scratch.clear();
  for (uint32_t k = 0; k < b.segment_count; ++k) {
    const auto [pos, len] = blocks.segments[b.first_segment + k];
    const auto part = blocks.data.subspan(pos, len);
    scratch.insert(scratch.end(), part.begin(), part.end());
  }
  return scratch;
}

}  // namespace

std::pair<uint32_t, uint32_t> subband_exponent_mantissa(const Qcd& qcd, uint64_t index, uint8_t levels,
                                                        uint8_t bit_depth, bool reversible) {
  if (qcd.style() == 1 && !qcd.values.empty()) {
    // Scalar derived: the LL entry alone, the exponent falling by one per
    // level toward the finest bands (nb = the band's decomposition level).
    const uint32_t e0 = Qcd::exponent(qcd.values[0]), m0 = Qcd::mantissa(qcd.values[0]);
    const uint64_t nb = index == 0 ? levels : levels - (index - 1) / 3;
    const int64_t e = int64_t{e0} - levels + static_cast<int64_t>(nb);
    return {static_cast<uint32_t>(std::max<int64_t>(e, 0)), m0};
  }
  if (index < qcd.values.size()) return {Qcd::exponent(qcd.values[index]), Qcd::mantissa(qcd.values[index])};
  return {reversible ? uint32_t{bit_depth} + levels : uint32_t{bit_depth}, 0};
}

double subband_step(uint32_t exponent, uint32_t mantissa, uint64_t index, uint32_t bit_depth) {
  const int gain = index == 0 ? 0 : (index % 3 == 0 ? 2 : 1);
  return std::ldexp(1.0 + mantissa / 2048.0, gain + static_cast<int>(bit_depth) - static_cast<int>(exponent));
}

std::vector<int32_t> reconstruct_tile(const TileLayout& layout, const TileCodeBlocks& blocks,
                                      const ComponentCoding& coding, const EnvSnapshot& env, uint64_t component,
                                      bool tile_00, bool parallel) {
  const uint64_t tw = layout.tw, th = layout.th;
  const uint32_t B = coding.bit_depth;
  const uint32_t guard = coding.qcd ? coding.qcd->guard_bits() : 0;
  const BlockSwitches switches = block_switches(env);
  const Qcd empty_qcd;
  const Qcd& qcd = coding.qcd ? *coding.qcd : empty_qcd;

  // Where every code-block with data goes.
  std::vector<BlockJob> jobs;
  for (const SubbandDesc& sb : layout.subbands) {
    if (sb.place_width == 0 || sb.place_height == 0 || sb.index >= blocks.subbands.size()) continue;
    const auto [eps, mu] = subband_exponent_mantissa(qcd, sb.index, layout.levels, coding.bit_depth, coding.reversible);
    const uint64_t mb = uint64_t{eps} + guard;
    const double step =
        coding.reversible ? 1.0 : std::ldexp(subband_step(eps, mu, sb.index, B), coding.fraction_bits);
    const auto& grid = blocks.subbands[sb.index];
    for (uint64_t row = 0; row < sb.cb_rows; ++row)
      for (uint64_t col = 0; col < sb.cb_columns; ++col) {
        const CodeBlockBytes& cb = grid[row * sb.cb_columns + col];
        if (cb.total_bytes == 0) continue;
        const int64_t sx = int64_t(sb.x_offset + sb.grid_x0 + col * sb.cb_width) - int64_t(sb.band_x0);
        const int64_t sy = int64_t(sb.y_offset + sb.grid_y0 + row * sb.cb_height) - int64_t(sb.band_y0);
        const int64_t xs = std::max<int64_t>(sx, sb.x_offset);
        const int64_t xe = std::min<int64_t>(sx + sb.cb_width, sb.x_offset + sb.place_width);
        const int64_t ys = std::max<int64_t>(sy, sb.y_offset);
        const int64_t ye = std::min<int64_t>(sy + sb.cb_height, sb.y_offset + sb.place_height);
        if (xe <= xs || ye <= ys) continue;
        uint64_t nbp = mb > cb.zero_bitplanes ? mb - cb.zero_bitplanes : 0;
        nbp = nbp > 0 ? nbp - 1 : 0;
        BlockJob j;
        j.subband = sb.index; j.column = col; j.row = row;
        j.xs = uint64_t(xs); j.ys = uint64_t(ys); j.w = uint64_t(xe - xs); j.h = uint64_t(ye - ys);
        j.num_bp = static_cast<uint32_t>(std::clamp<uint64_t>(nbp, 1, 64));
        // A code-block cut short (rate control, early layers) is decoded only
        // through the passes it holds: decoding past its codeword would invent
        // the planes below.
        if (cb.coding_passes > 0 && cb.coding_passes < 3 * j.num_bp - 2) j.passes = cb.coding_passes;
        j.step = step;
        j.bytes = &cb;
        jobs.push_back(j);
      }
  }

  std::vector<int32_t> iplane;
  std::vector<double> fplane;
  if (coding.reversible) iplane.assign(tw * th, 0);
  else fplane.assign(tw * th, 0.0);

  const bool trace = tile_00 && env.debug_dequant;
  auto run = [&](const BlockJob& j, std::vector<uint8_t>& scratch, std::vector<int32_t>& coeffs) {
    const std::span<const uint8_t> bytes = block_bytes(blocks, *j.bytes, scratch);
    const Decoder d = choose_decoder(j.subband, env);
    const uint32_t w = static_cast<uint32_t>(j.w), h = static_cast<uint32_t>(j.h);
    const bool first_block = tile_00 && j.subband == 0 && j.column == 0 && j.row == 0;
    if (first_block && env.debug_dequant) {
      std::fprintf(stderr, "[proper] sb[0] cb(0,0) bytes=%llu missing_bp=%u raw_bp=%llu num_bp=%u actual=%ux%u\n",
                   (unsigned long long)j.bytes->total_bytes, unsigned(j.bytes->zero_bitplanes),
                   (unsigned long long)(uint64_t{subband_exponent_mantissa(qcd, 0, layout.levels, coding.bit_depth,
                                                                           coding.reversible).first} + guard),
                   j.num_bp, w, h);
      std::fprintf(stderr, "[proper] sb[0] cb(0,0) data[0..16]: %s\n", hex_list(bytes, 16).c_str());
    }
    if (first_block && env.debug_entropy_ab) {
      const auto std_r = entropy::decode_block_standard_j2k_with_probe(bytes, w, h, j.num_bp, 0, 0, switches);
      const auto leg = entropy::decode_block_with_consumed(bytes, w, h, j.num_bp, switches).coefficients;
      std::fprintf(stderr,
                   "[entropy_ab] comp=%llu sb=%llu cb=(%llu, %llu) num_bp=%u std_nonzero=%llu legacy_nonzero=%llu "
                   "std_first_nz=%s legacy_first_nz=%s\n",
                   (unsigned long long)component, (unsigned long long)j.subband, (unsigned long long)j.column,
                   (unsigned long long)j.row, j.num_bp, (unsigned long long)nonzero_count(std_r),
                   (unsigned long long)nonzero_count(leg), first_nonzero(std_r).c_str(), first_nonzero(leg).c_str());
      std::fprintf(stderr, "[entropy_ab] std[0..8]=%s legacy[0..8]=%s\n",
                   list(std::span<const int32_t>(std_r), 8).c_str(), list(std::span<const int32_t>(leg), 8).c_str());
    }
    if (first_block && env.debug_ll_block_ab) {
      std::vector<int32_t> r[5];
      const uint32_t fl[4] = {0, entropy::kSkipSignificancePass, entropy::kSkipRefinementPass, entropy::kSkipCleanupPass};
      for (int k = 0; k < 4; ++k) r[k] = entropy::decode_block_standard_j2k_with_probe(bytes, w, h, j.num_bp, 0, fl[k], switches);
      r[4] = entropy::decode_block_with_consumed(bytes, w, h, j.num_bp, switches).coefficients;
      std::fprintf(stderr, "[ll_block_ab] num_bp=%u dims=%ux%u nnz std=%llu no_sp=%llu no_mr=%llu no_cl=%llu legacy=%llu\n",
                   j.num_bp, w, h, (unsigned long long)nonzero_count(r[0]), (unsigned long long)nonzero_count(r[1]),
                   (unsigned long long)nonzero_count(r[2]), (unsigned long long)nonzero_count(r[3]),
                   (unsigned long long)nonzero_count(r[4]));
      std::fprintf(stderr, "[ll_block_ab] first_nz std=%s no_sp=%s no_mr=%s no_cl=%s legacy=%s\n",
                   first_nonzero(r[0]).c_str(), first_nonzero(r[1]).c_str(), first_nonzero(r[2]).c_str(),
                   first_nonzero(r[3]).c_str(), first_nonzero(r[4]).c_str());
      std::fprintf(stderr, "[ll_block_ab] head std=%s no_sp=%s no_mr=%s no_cl=%s legacy=%s\n",
                   list(std::span<const int32_t>(r[0]), 8).c_str(), list(std::span<const int32_t>(r[1]), 8).c_str(),
                   list(std::span<const int32_t>(r[2]), 8).c_str(), list(std::span<const int32_t>(r[3]), 8).c_str(),
                   list(std::span<const int32_t>(r[4]), 8).c_str());
    }
    coeffs.resize(size_t{w} * h);
    if (d.legacy) {
      coeffs = entropy::decode_block_with_consumed(bytes, w, h, j.num_bp, switches).coefficients;
      coeffs.resize(size_t{w} * h, 0);
    } else {
      entropy::decode_block_standard_j2k_into(bytes, w, h, j.num_bp, d.orientation, d.flags, switches, coeffs,
                                              j.passes);
    }
    if (first_block && env.debug_dequant)
      std::fprintf(stderr, "[proper] LL cb(0,0) T1 decoded row0[0..8]: %s\n",
                   list(std::span<const int32_t>(coeffs), 8).c_str());
    // Place the block; the clipped rectangle lies inside the tile. A
    // non-zero value whose low planes are unknown (irreversible quantisation,
    // or passes not coded) is put in the middle of what they leave open.
    const bool truncated = !d.legacy && j.passes != entropy::kAllPasses;
    const uint32_t nbp = std::min<uint32_t>(j.num_bp, 32);
    for (uint64_t y = 0; y < j.h; ++y) {
      const int32_t* src = coeffs.data() + y * w;
      if (coding.reversible) {
        int32_t* dst = iplane.data() + (j.ys + y) * tw + j.xs;
        if (!truncated) {
          std::copy_n(src, j.w, dst);
          continue;
        }
        for (uint64_t x = 0; x < j.w; ++x) {
          const int64_t q = src[x];
          const uint64_t mag = static_cast<uint64_t>(q < 0 ? -q : q);
          const uint32_t lp = q == 0 ? 0 : entropy::lowest_decoded_plane(static_cast<uint32_t>(mag), nbp, j.passes);
          const int64_t v = static_cast<int64_t>(mag) + (lp > 0 ? int64_t{1} << (lp - 1) : 0);
          dst[x] = static_cast<int32_t>(std::clamp<int64_t>(q < 0 ? -v : v, INT32_MIN, INT32_MAX));
        }
      } else {
        double* dst = fplane.data() + (j.ys + y) * tw + j.xs;
        for (uint64_t x = 0; x < j.w; ++x) {
          const int32_t q = src[x];
          if (q == 0) {
            dst[x] = 0.0;
            continue;
          }
          const double mag = std::abs(static_cast<double>(q));
          const uint32_t lp =
              truncated ? entropy::lowest_decoded_plane(static_cast<uint32_t>(mag), nbp, j.passes) : 0;
          const double v = (mag + (lp == 0 ? 0.5 : std::ldexp(0.5, static_cast<int>(lp)))) * j.step;
          dst[x] = q < 0 ? -v : v;
        }
      }
    }
  };

  if (parallel && jobs.size() > 1) {
    kxbase::global_pool().parallel_for(jobs.size(), [&](size_t i) {
      thread_local std::vector<uint8_t> scratch;
      thread_local std::vector<int32_t> coeffs;
      run(jobs[i], scratch, coeffs);
    });
  } else {
    std::vector<uint8_t> scratch;
    std::vector<int32_t> coeffs;
    for (const BlockJob& j : jobs) run(j, scratch, coeffs);
  }

  const uint32_t w32 = static_cast<uint32_t>(tw), h32 = static_cast<uint32_t>(th);
  std::vector<int32_t> samples;
  if (coding.reversible) {
    if (trace) {
      std::string rws = "[", rhs = "[";
      for (size_t l = 0; l < layout.rw.size(); ++l) {
        rws += (l ? ", " : "") + std::to_string(layout.rw[l]);
        rhs += (l ? ", " : "") + std::to_string(layout.rh[l]);
      }
      std::fprintf(stderr, "[proper] LOSSLESS PATH: nl=%u w=%llu h=%llu rw=%s] rh=%s]\n", unsigned(layout.levels),
                   (unsigned long long)tw, (unsigned long long)th, rws.c_str(), rhs.c_str());
      std::fprintf(stderr, "[proper] LOSSLESS PATH: coeff[0..8] before idwt: %s\n",
                   list(std::span<const int32_t>(iplane), 8).c_str());
      std::fprintf(stderr, "[proper] LOSSLESS PATH: coeff row0[0..8] before idwt: %s\n",
                   list(std::span<const int32_t>(iplane), std::min<uint64_t>(8, tw)).c_str());
    }
    if (env.force_legacy_idwt) inv_dwt_53_multilevel(iplane, w32, h32, layout.levels);
    else inv_dwt_53_multilevel_proper_with_origin(iplane, w32, h32, layout.levels, static_cast<uint32_t>(layout.tcx0),
                                                  static_cast<uint32_t>(layout.tcy0));
    samples = std::move(iplane);
    if (trace)
      std::fprintf(stderr, "[proper] LOSSLESS PATH: coeff[0..4] after idwt, before shift: %s\n",
                   list(std::span<const int32_t>(samples), 4).c_str());
  } else {
    samples = env.force_legacy_idwt
                  ? inv_dwt_97_multilevel(fplane, w32, h32, layout.levels)
                  : inv_dwt_97_multilevel_proper_with_origin(fplane, w32, h32, layout.levels,
                                                             static_cast<uint32_t>(layout.tcx0),
                                                             static_cast<uint32_t>(layout.tcy0));
  }

  // DC level shift of unsigned components (signed samples are centred on 0
  // already and are left alone).
  if (!coding.is_signed) {
    int64_t shift = B == 0 ? 1 : int64_t{1} << (std::min<uint32_t>(B, 32) - 1);
    if (!coding.reversible) shift <<= coding.fraction_bits;
    if (trace && coding.reversible)
      std::fprintf(stderr, "[proper] LOSSLESS PATH: applying level-shift of %lld (bits=%u, signed=false)\n",
                   (long long)shift, B);
    for (int32_t& v : samples) v = static_cast<int32_t>(static_cast<int64_t>(v) + shift);
  }
  if (trace && coding.reversible)
    std::fprintf(stderr, "[proper] LOSSLESS PATH: tile_pixels[0..10] after shift: %s\n",
                 list(std::span<const int32_t>(samples), 10).c_str());
  return samples;
}

}  // namespace kxraster::formats::jpeg2000_core
