#include "raster_lib/formats/jpeg2000_core/reader/component_transform.h"

#include <algorithm>
#include <cmath>

#include "base/thread_pool.h"

namespace kxraster::formats::jpeg2000_core {

namespace {

// Pixels per task of the worker pool: large enough that scheduling costs
// nothing next to the arithmetic.
constexpr size_t kPixelsPerChunk = size_t{1} << 16;

int32_t saturate(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

int32_t round_saturate(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);  // halves away from zero
  if (r <= double(INT32_MIN)) return INT32_MIN;
  if (r >= double(INT32_MAX)) return INT32_MAX;
  return static_cast<int32_t>(r);
}

template <class F>
void for_pixel_chunks(size_t pixels, F&& f) {
  const size_t chunks = (pixels + kPixelsPerChunk - 1) / kPixelsPerChunk;
  if (chunks <= 1) {
    f(size_t{0}, pixels);
    return;
  }
  kxbase::global_pool().parallel_for(chunks, [&](size_t i) {
    const size_t begin = i * kPixelsPerChunk;
    f(begin, std::min(pixels, begin + kPixelsPerChunk));
  });
}

}  // namespace

ColourTransform colour_transform_of(const GeoJp2& image) {
  if (image.components < 3 || image.cod.mct == 0) return ColourTransform::None;
  return image.cod.mct == 1 && image.cod.transform == 1 ? ColourTransform::Reversible : ColourTransform::Irreversible;
}

void inverse_component_transform(std::span<int32_t> interleaved, uint16_t components, ColourTransform transform,
                                 const std::array<int64_t, 3>& offsets, uint8_t fraction_bits) {
  if (components < 3 || transform == ColourTransform::None) return;
  const size_t n = components;
  const size_t pixels = interleaved.size() / n;
  const int64_t o0 = offsets[0], o1 = offsets[1], o2 = offsets[2];
  int32_t* const s = interleaved.data();
  if (transform == ColourTransform::Reversible) {
    for_pixel_chunks(pixels, [&](size_t begin, size_t end) {
      for (size_t p = begin; p < end; ++p) {
        int32_t* px = s + p * n;
        const int64_t y = px[0] - o0, cb = px[1] - o1, cr = px[2] - o2;
        // floor((Cb + Cr) / 4): an arithmetic shift rounds toward -infinity.
        const int64_t g = y - ((cb + cr) >> 2);
        px[0] = saturate(cr + g + o0);
        px[1] = saturate(g + o1);
        px[2] = saturate(cb + g + o2);
      }
    });
    return;
  }
  const double unit = std::ldexp(1.0, -int(fraction_bits));
  for_pixel_chunks(pixels, [&](size_t begin, size_t end) {
    for (size_t p = begin; p < end; ++p) {
      int32_t* px = s + p * n;
      const double y = px[0] * unit - double(o0), cb = px[1] * unit - double(o1), cr = px[2] * unit - double(o2);
      const int64_t r = round_saturate(y + 1.402 * cr);
      const int64_t g = round_saturate((y - 0.34413 * cb) - 0.71414 * cr);
      const int64_t b = round_saturate(y + 1.772 * cb);
      px[0] = saturate(r + o0);
      px[1] = saturate(g + o1);
      px[2] = saturate(b + o2);
    }
  });
}

SampleRange component_sample_range(const GeoJp2& image, uint64_t component) {
  uint32_t depth;
  bool is_signed;
  if (component < image.siz.components.size()) {
    const uint8_t ssiz = image.siz.components[component].ssiz;
    depth = (ssiz & 0x7Fu) + 1;
    is_signed = (ssiz & 0x80) != 0;
  } else {
    depth = std::max<uint32_t>(image.bit_depth, 1);
    is_signed = image.is_signed;
  }
  // Samples are 32-bit signed: a signed 32-bit component keeps its whole
  // range, deeper components are held to what 32 bits carry.
  depth = std::min<uint32_t>(depth, 32);
  if (is_signed) return {-(int64_t{1} << (depth - 1)), (int64_t{1} << (depth - 1)) - 1};
  return {0, std::min<int64_t>((int64_t{1} << depth) - 1, INT32_MAX)};
}

void clamp_components(std::span<int32_t> interleaved, std::span<const SampleRange> ranges) {
  const size_t n = ranges.size();
  if (n == 0) return;
  // Ranges as 32-bit bounds (every depth here is at most 31 bits).
  std::vector<int32_t> lo(n), hi(n);
  for (size_t k = 0; k < n; ++k) {
    lo[k] = saturate(ranges[k].min);
    hi[k] = saturate(ranges[k].max);
  }
  int32_t* const s = interleaved.data();
  for_pixel_chunks(interleaved.size() / n, [&](size_t begin, size_t end) {
    if (n == 1) {
      const int32_t l = lo[0], h = hi[0];
      for (size_t p = begin; p < end; ++p) s[p] = std::clamp(s[p], l, h);
      return;
    }
    for (size_t p = begin; p < end; ++p)
      for (size_t k = 0; k < n; ++k) s[p * n + k] = std::clamp(s[p * n + k], lo[k], hi[k]);
  });
}

}  // namespace kxraster::formats::jpeg2000_core
