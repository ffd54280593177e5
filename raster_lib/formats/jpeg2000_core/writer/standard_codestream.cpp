#include "raster_lib/formats/jpeg2000_core/writer/standard_codestream.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "base/thread_pool.h"
#include "raster_lib/formats/jpeg2000_core/codestream/cod.h"
#include "raster_lib/formats/jpeg2000_core/codestream/comment.h"
#include "raster_lib/formats/jpeg2000_core/codestream/qcd.h"
#include "raster_lib/formats/jpeg2000_core/codestream/siz.h"
#include "raster_lib/formats/jpeg2000_core/codestream/sot.h"
#include "raster_lib/formats/jpeg2000_core/entropy/standard_block_encoder.h"
#include "raster_lib/formats/jpeg2000_core/wavelet/forward_standard.h"
#include "raster_lib/formats/jpeg2000_core/writer/colour_transform.h"
#include "raster_lib/formats/jpeg2000_core/writer/packet_encoder.h"
#include "raster_lib/formats/jpeg2000_core/writer/quantisation_steps.h"
#include "raster_lib/formats/jpeg2000_core/writer/subband_layout.h"

namespace kxraster::formats::jpeg2000_core {

namespace {

// Code-blocks of 2^6 x 2^6 (COD xcb = ycb = 4). Precincts (2^15 by default,
// so large images get more than one per resolution) are at least 2^7: the
// code-blocks of a precinct's subbands (half its size above resolution 0)
// then keep their full size.
constexpr uint32_t kBlockExp = 6;
constexpr uint32_t kMinPrecinctExp = kBlockExp + 1;
constexpr uint32_t kRowsPerJob = 64;

// The reversible path keeps coefficients in 32-bit integers: the 5/3
// analysis grows magnitudes by less than 2^4 over any number of levels.
constexpr uint32_t kMaxReversibleSampleBits = 27;

struct BlockJob {
  uint32_t component = 0, band = 0;
  uint32_t x0 = 0, y0 = 0, w = 0, h = 0;  // in the coefficient plane
};

// A component plane left uninitialised: every entry is written before it is
// read, first on the worker pool, so many threads fault its pages in instead
// of one thread zeroing them.
template <class T>
class Plane {
 public:
  void allocate(size_t n) {
    data_.reset(new T[n]);
    size_ = n;
  }
  void release() {
    data_.reset();
    size_ = 0;
  }
  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  operator std::span<T>() { return {data_.get(), size_}; }

 private:
  std::unique_ptr<T[]> data_;
  size_t size_ = 0;
};

// Runs f(first_row, end_row) over [0, rows) in chunks on the worker pool.
template <class F>
void for_row_chunks(uint32_t rows, const F& f) {
  const size_t chunks = (size_t{rows} + kRowsPerJob - 1) / kRowsPerJob;
  kxbase::global_pool().parallel_for(chunks, [&](size_t i) {
    const uint32_t y0 = static_cast<uint32_t>(i * kRowsPerJob);
    f(y0, std::min<uint32_t>(rows, y0 + kRowsPerJob));
  });
}

// Component planes of the pixel-interleaved samples, level-shifted when
// unsigned; also the largest magnitude met.
template <class T>
uint64_t split_components(std::span<const int32_t> samples, uint32_t width, uint32_t height, uint16_t components,
                          int64_t shift, std::vector<Plane<T>>& planes) {
  const size_t n = size_t{width} * height;
  planes.resize(components);
  for (auto& p : planes) p.allocate(n);
  std::vector<uint64_t> chunk_max((size_t{height} + kRowsPerJob - 1) / kRowsPerJob, 0);
  for_row_chunks(height, [&](uint32_t y0, uint32_t y1) {
    uint64_t m = 0;
    const size_t first = size_t{y0} * width, end = size_t{y1} * width;
    for (uint16_t c = 0; c < components; ++c) {
      T* dst = planes[c].data();
      const int32_t* src = samples.data() + c;
      for (size_t i = first; i < end; ++i) {
        const int64_t v = int64_t{src[i * components]} - shift;
        m = std::max<uint64_t>(m, static_cast<uint64_t>(v < 0 ? -v : v));
        dst[i] = static_cast<T>(v);
      }
    }
    chunk_max[y0 / kRowsPerJob] = m;
  });
  return chunk_max.empty() ? 0 : *std::max_element(chunk_max.begin(), chunk_max.end());
}

// The base step (see steps_for_base) whose quantisation error, predicted on
// an even sample of the coefficients, meets the quality: the peak
// signal-to-noise ratio over all output samples, after the inverse colour
// transform when there is one.
double base_step_for_quality(const std::vector<Plane<double>>& planes, uint32_t width, uint32_t height,
                             uint8_t levels, const std::vector<SubbandRect>& bands, uint32_t bit_depth,
                             bool colour_transform, float quality_db) {
  // Squared error in the outputs per unit of error in each transformed
  // component: the squared column norms of the inverse colour transform.
  constexpr double kIctWeights[3] = {3.0, 0.34413 * 0.34413 + 1.772 * 1.772, 1.402 * 1.402 + 0.71414 * 0.71414};
  const size_t components = planes.size();
  const uint64_t total = uint64_t{width} * height * components;
  constexpr uint64_t kSampleSize = uint64_t{1} << 20;
  const uint64_t stride = std::max<uint64_t>(1, total / kSampleSize);
  CoefficientSample sample;
  sample.values.reserve(total / stride + bands.size() * components + 1);
  sample.unit_steps.reserve(sample.values.capacity());
  sample.weights.reserve(sample.values.capacity());
  for (size_t c = 0; c < components; ++c) {
    const double wc = colour_transform && c < 3 ? kIctWeights[c] : 1.0;
    for (size_t b = 0; b < bands.size(); ++b) {
      const SubbandRect& r = bands[b];
      const uint64_t n = uint64_t{r.width} * r.height;
      if (n == 0) continue;
      const double norm = synthesis_norm_97(b, levels);
      const float unit = static_cast<float>(1.0 / norm);
      // Each drawn coefficient stands for `stride` of its band; the offset
      // inside each stride wanders so image columns do not alias with it.
      const float weight = static_cast<float>(wc * norm * norm * double(stride) / double(total));
      for (uint64_t j = 0; j * stride < n; ++j) {
        const uint64_t i = std::min(n - 1, j * stride + (j * 7919) % stride);
        const uint32_t y = static_cast<uint32_t>(i / r.width), x = static_cast<uint32_t>(i % r.width);
        sample.values.push_back(static_cast<float>(planes[c][size_t{r.y0 + y} * width + r.x0 + x]));
        sample.unit_steps.push_back(unit);
        sample.weights.push_back(weight);
      }
    }
  }
  return base_step_for_mse(sample, target_mse(static_cast<uint8_t>(bit_depth), quality_db));
}

// sign(x) floor(|x| / step), the magnitude capped at `cap`.
inline int32_t quantise(double x, double inv_step, uint32_t cap) {
  const double q = std::floor(std::fabs(x) * inv_step);
  const uint32_t m = q >= double(cap) ? cap : (q > 0 ? static_cast<uint32_t>(q) : 0u);  // NaN gives 0
  return x < 0 ? -static_cast<int32_t>(m) : static_cast<int32_t>(m);
}

}  // namespace

uint32_t tile_part_length_field(uint64_t tile_part_bytes) {
  return tile_part_bytes > std::numeric_limits<uint32_t>::max() ? 0u : static_cast<uint32_t>(tile_part_bytes);
}

Jp2Result<std::vector<uint8_t>> encode_standard_codestream(const GeoJp2Writer& writer,
                                                           std::span<const int32_t> samples) {
  return encode_standard_codestream(writer, samples, kDefaultPrecinctExp);
}

Jp2Result<std::vector<uint8_t>> encode_standard_codestream(const GeoJp2Writer& writer,
                                                           std::span<const int32_t> samples, uint8_t precinct_exp) {
  if (precinct_exp < kMinPrecinctExp || precinct_exp > kDefaultPrecinctExp)
    return kxbase::Err(Jp2Error::unsupported_coding_parameter("precinct size exponent " +
                                                              std::to_string(precinct_exp) + " outside 7 ... 15"));
  const uint32_t W = writer.width, H = writer.height;
  const uint16_t C = writer.components;
  const uint32_t B = writer.bit_depth;
  const uint8_t L = writer.decomp_levels;
  if (W == 0 || H == 0 || C == 0) return kxbase::Err(Jp2Error::invalid_dimensions(W, H, C));
  if (B == 0 || B > 32 || (!writer.is_signed && B == 32))
    return kxbase::Err(Jp2Error::unsupported_sample_format(writer.is_signed, writer.bit_depth));
  if (C > Siz::kMaxComponents)
    return kxbase::Err(Jp2Error::unsupported_coding_parameter("more than 16384 components: " + std::to_string(C)));
  if (L > 32)
    return kxbase::Err(Jp2Error::unsupported_coding_parameter("decomposition levels above 32: " + std::to_string(L)));
  const uint64_t expected = uint64_t{W} * H * C;
  if (samples.size() != expected) return kxbase::Err(Jp2Error::data_size_mismatch(expected, samples.size()));

  const bool lossless = writer.compression.is_lossless();
  if (!lossless && !(std::isfinite(writer.compression.quality_db) && writer.compression.quality_db > 0))
    return kxbase::Err(Jp2Error::unsupported_coding_parameter("lossy quality must be a finite number of decibels above 0"));
  // The COD byte only says a component transform was used: the wavelet
  // picks it (reversible with the 5/3, irreversible with the 9/7). Decoders
  // refuse other values.
  const uint8_t mct = C == 3 ? 1 : 0;
  const int64_t shift = writer.is_signed ? 0 : int64_t{1} << (B - 1);
  const size_t plane_size = size_t{W} * H;
  const std::vector<SubbandRect> bands = standard_subbands(W, H, L);
  kxbase::ThreadPool& pool = kxbase::global_pool();

  // Coefficients, quantised when lossy, one plane per component in the
  // in-place subband layout; and each band's exponent.
  std::vector<Plane<int32_t>> planes;
  std::vector<uint8_t> exponents(bands.size(), 0);
  std::vector<uint16_t> mantissas(bands.size(), 0);
  if (lossless) {
    const uint64_t peak = split_components(samples, W, H, C, shift, planes);
    const uint32_t limit = kMaxReversibleSampleBits - (mct ? 1 : 0);
    if (std::bit_width(peak) > limit)
      return kxbase::Err(Jp2Error::arithmetic_overflow(
          "sample magnitudes of " + std::to_string(std::bit_width(peak)) + " bits exceed the " +
          std::to_string(limit) + " the reversible transforms keep exact"));
    if (mct) {
      for_row_chunks(H, [&](uint32_t y0, uint32_t y1) {
        const size_t first = size_t{y0} * W, count = size_t{y1 - y0} * W;
        forward_rct(std::span<int32_t>(planes[0].data() + first, count),
                    std::span<int32_t>(planes[1].data() + first, count),
                    std::span<int32_t>(planes[2].data() + first, count));
      });
    }
    pool.parallel_for(C, [&](size_t c) { fwd_dwt_53_multilevel_proper(planes[c], W, H, L); });
    const ReversibleExponents re = reversible_exponents(L, static_cast<uint8_t>(B));
    exponents = re.exponents;
  } else {
    std::vector<Plane<double>> fplanes;
    split_components(samples, W, H, C, shift, fplanes);
    if (mct) {
      for_row_chunks(H, [&](uint32_t y0, uint32_t y1) {
        const size_t first = size_t{y0} * W, count = size_t{y1 - y0} * W;
        forward_ict(std::span<double>(fplanes[0].data() + first, count),
                    std::span<double>(fplanes[1].data() + first, count),
                    std::span<double>(fplanes[2].data() + first, count));
      });
    }
    pool.parallel_for(C, [&](size_t c) { fwd_dwt_97_multilevel_proper(fplanes[c], W, H, L); });
    const std::vector<StepCode> steps =
        steps_for_base(L, static_cast<uint8_t>(B), base_step_for_quality(fplanes, W, H, L, bands, B, mct != 0,
                                                                           writer.compression.quality_db));
    std::vector<double> inv_step(bands.size());
    std::vector<uint32_t> cap(bands.size());
    for (size_t b = 0; b < bands.size(); ++b) {
      exponents[b] = steps[b].exponent;
      mantissas[b] = steps[b].mantissa;
      inv_step[b] = 1.0 / steps[b].step;
      // At most 7 guard bits: Mb = 7 + exponent - 1 planes.
      const uint32_t planes_max = std::min<uint32_t>(6u + steps[b].exponent, 31u);
      cap[b] = planes_max >= 31 ? uint32_t{std::numeric_limits<int32_t>::max()} : (1u << planes_max) - 1;
    }
    planes.resize(C);
    for (auto& p : planes) p.allocate(plane_size);
    // Band by band inside each chunk of rows, each band with its own step.
    for (uint16_t c = 0; c < C; ++c) {
      for_row_chunks(H, [&](uint32_t y0, uint32_t y1) {
        for (size_t b = 0; b < bands.size(); ++b) {
          const SubbandRect& r = bands[b];
          const uint32_t ys = std::max(y0, r.y0), ye = std::min(y1, r.y0 + r.height);
          for (uint32_t y = ys; y < ye; ++y) {
            const double* src = fplanes[c].data() + size_t{y} * W + r.x0;
            int32_t* dst = planes[c].data() + size_t{y} * W + r.x0;
            for (uint32_t x = 0; x < r.width; ++x) dst[x] = quantise(src[x], inv_step[b], cap[b]);
          }
        }
      });
      fplanes[c].release();
    }
  }

  // Code-blocks of every band of every component, coded in parallel.
  std::vector<BlockJob> jobs;
  std::vector<size_t> first_job(size_t{C} * bands.size());
  for (uint16_t c = 0; c < C; ++c)
    for (size_t b = 0; b < bands.size(); ++b) {
      first_job[size_t{c} * bands.size() + b] = jobs.size();
      const SubbandRect& r = bands[b];
      for (uint32_t by = 0; by < r.height; by += 1u << kBlockExp)
        for (uint32_t bx = 0; bx < r.width; bx += 1u << kBlockExp)
          jobs.push_back({c, static_cast<uint32_t>(b), r.x0 + bx, r.y0 + by,
                          std::min<uint32_t>(1u << kBlockExp, r.width - bx),
                          std::min<uint32_t>(1u << kBlockExp, r.height - by)});
    }
  std::vector<entropy::StandardBlockCode> codes(jobs.size());
  std::atomic<bool> failed{false};
  pool.parallel_for(jobs.size(), [&](size_t i) {
    const BlockJob& j = jobs[i];
    thread_local std::vector<int32_t> block;
    block.resize(size_t{j.w} * j.h);
    const int32_t* src = planes[j.component].data() + size_t{j.y0} * W + j.x0;
    for (uint32_t y = 0; y < j.h; ++y) std::copy_n(src + size_t{y} * W, j.w, block.data() + size_t{y} * j.w);
    auto code = entropy::encode_block_standard(block, j.w, j.h, bands[j.band].orientation);
    if (code) codes[i] = std::move(*code);
    else failed.store(true, std::memory_order_relaxed);
  });
  // Sizes agree by construction; a block left uncoded must not pass as zero.
  if (failed.load()) return kxbase::Err(Jp2Error::invalid_dimensions(W, H, C));
  planes.clear();

  // Guard bits: enough for every band's largest block (Mb = G + e - 1 >= planes).
  uint32_t guard = 2;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const uint32_t e = exponents[jobs[i].band];
    if (codes[i].num_planes + 1 > e) guard = std::max(guard, codes[i].num_planes + 1 - e);
  }
  if (guard > 7)
    return kxbase::Err(Jp2Error::arithmetic_overflow("coefficients need " + std::to_string(guard) +
                                                     " guard bits; the quantisation default holds at most 7"));

  // Main header.
  std::vector<uint8_t> out;
  write_soc(out);
  Siz siz;
  siz.xsiz = W;
  siz.ysiz = H;
  siz.xtsiz = W;
  siz.ytsiz = H;
  siz.components.assign(C, SizComponent{static_cast<uint8_t>((B - 1) | (writer.is_signed ? 0x80 : 0)), 1, 1});
  siz.write(out);
  Cod cod;
  cod.scod = 0;
  if (precinct_exp != kDefaultPrecinctExp)
    cod.precincts.assign(size_t{L} + 1, static_cast<uint8_t>(precinct_exp | (precinct_exp << 4)));
  cod.progression = ProgressionOrder::Lrcp;
  cod.layers = 1;
  cod.mct = mct;
  cod.levels = L;
  cod.xcb = kBlockExp - 2;
  cod.ycb = kBlockExp - 2;
  cod.code_block_style = 0;
  cod.transform = lossless ? 1 : 0;
  cod.write(out);
  Qcd qcd;
  qcd.sqcd = static_cast<uint8_t>((guard << 5) | (lossless ? 0 : 2));
  for (size_t b = 0; b < bands.size(); ++b)
    qcd.values.push_back(static_cast<uint16_t>((uint32_t{exponents[b]} << 11) | mantissas[b]));
  qcd.write(out);
  if (writer.comment) {
    const std::string& text = *writer.comment;
    auto r = write_comment(out, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    if (!r) return kxbase::Err(r.error());
  }

  // The tile-part: SOT (its length filled in at the end), SOD, then the
  // packets in layer-resolution-component-position order.
  size_t coded = 0;
  for (const auto& c : codes) coded += c.data.size();
  out.reserve(out.size() + kSotSegmentLength + 4 + coded + coded / 64 + 1024);
  const size_t sot_at = out.size();
  Sot sot;
  sot.isot = 0;
  sot.tpsot = 0;
  sot.tnsot = 1;
  sot.write(out);
  write_sod(out);
  std::vector<uint8_t>& body = out;
  std::vector<PacketBlock> packet_blocks;
  std::vector<PacketSubband> packet_bands;
  std::vector<const std::vector<uint8_t>*> packet_data;
  for (uint32_t r = 0; r <= L; ++r) {
    const uint32_t rw = ceil_shift(W, L - r), rh = ceil_shift(H, L - r);
    const uint32_t npx = ceil_shift(rw, precinct_exp), npy = ceil_shift(rh, precinct_exp);
    // Code-blocks per precinct side in the bands of this resolution.
    const uint32_t per_side = 1u << ((r == 0 ? precinct_exp : precinct_exp - 1u) - kBlockExp);
    const size_t b_first = r == 0 ? 0 : 3 * size_t{r} - 2, b_count = r == 0 ? 1 : 3;
    for (uint16_t c = 0; c < C; ++c)
      for (uint32_t py = 0; py < npy; ++py)
        for (uint32_t px = 0; px < npx; ++px) {
          packet_blocks.clear();
          packet_bands.clear();
          packet_data.clear();
          std::vector<std::pair<size_t, size_t>> spans;  // into packet_blocks
          for (size_t k = 0; k < b_count; ++k) {
            const size_t b = b_first + k;
            const SubbandRect& band = bands[b];
            const uint32_t cols = ceil_shift(band.width, kBlockExp), rows = ceil_shift(band.height, kBlockExp);
            const uint32_t c0 = px * per_side, r0 = py * per_side;
            const uint32_t c1 = std::min(cols, c0 + per_side), r1 = std::min(rows, r0 + per_side);
            const size_t start = packet_blocks.size();
            if (c1 > c0 && r1 > r0) {
              const size_t base = first_job[size_t{c} * bands.size() + b];
              const uint32_t mb = guard + exponents[b] - 1;
              for (uint32_t y = r0; y < r1; ++y)
                for (uint32_t x = c0; x < c1; ++x) {
                  const auto& code = codes[base + size_t{y} * cols + x];
                  PacketBlock pb;
                  pb.passes = code.num_passes;
                  // A block left out keeps the largest value, so it does not
                  // lower the tree's inner nodes.
                  pb.zero_planes = mb - code.num_planes;
                  pb.length = static_cast<uint32_t>(code.data.size());
                  packet_blocks.push_back(pb);
                  if (code.num_passes) packet_data.push_back(&code.data);
                }
            }
            spans.push_back({start, packet_blocks.size() - start});
            packet_bands.push_back({c1 > c0 ? c1 - c0 : 0, r1 > r0 ? r1 - r0 : 0, {}});
          }
          for (size_t k = 0; k < packet_bands.size(); ++k)
            packet_bands[k].blocks = std::span<const PacketBlock>(packet_blocks).subspan(spans[k].first, spans[k].second);
          write_packet_header(body, packet_bands);
          for (const auto* d : packet_data) body.insert(body.end(), d->begin(), d->end());
        }
  }

  // Psot sits after the marker, Lsot and Isot.
  const uint32_t psot = tile_part_length_field(out.size() - sot_at);
  for (int k = 0; k < 4; ++k) out[sot_at + 6 + k] = static_cast<uint8_t>(psot >> (24 - 8 * k));
  write_eoc(out);
  return out;
}

}  // namespace kxraster::formats::jpeg2000_core
