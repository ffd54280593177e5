// GeoJp2::read_all_components: every component decoded (several at once on
// the worker pool), interleaved, the colour transform undone and the samples
// clamped to their range.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <new>
#include <optional>

#include "base/thread_pool.h"
#include "raster_lib/formats/jpeg2000_core/reader/component_transform.h"
#include "raster_lib/formats/jpeg2000_core/reader/decode_component.h"
#include "raster_lib/formats/jpeg2000_core/reader/decode_memory.h"
#include "raster_lib/formats/jpeg2000_core/reader/geo_jp2.h"

namespace kxraster::formats::jpeg2000_core {

namespace {

// Samples with `fraction` fraction bits, as whole samples.
int64_t whole(int32_t v, uint8_t fraction) {
  return fraction == 0 ? v : std::llround(std::ldexp(double(v), -int(fraction)));
}

void print_head(const char* tag, std::span<const int32_t> s, uint64_t components, uint64_t pixels, uint8_t mct,
                uint8_t fraction) {
  for (uint64_t p = 0; p < std::min<uint64_t>(8, pixels); ++p)
    std::fprintf(stderr, "[%s] p=%llu c0=%lld c1=%lld c2=%lld mc_transform=%u\n", tag, (unsigned long long)p,
                 (long long)whole(s[p * components], fraction), (long long)whole(s[p * components + 1], fraction),
                 (long long)whole(s[p * components + 2], fraction), unsigned(mct));
}

// Fraction bits the standard path keeps in components 0..2 for the
// irreversible colour transform: rounding once after the transform instead
// of before it as well keeps lossy colour images within a grey level of
// other decoders. Room is left for 2^(B+1) sample swings in 31 bits.
uint8_t colour_fraction_bits(const GeoJp2& image, ColourTransform transform) {
  if (transform != ColourTransform::Irreversible || image.cod.transform != 0 ||
      choose_decode_path(image) != DecodePath::Standard)
    return 0;
  uint32_t deepest = 0;
  for (uint64_t k = 0; k < 3; ++k) deepest = std::max(deepest, component_format(image, k).bit_depth);
  return static_cast<uint8_t>(std::clamp<int>(29 - int(deepest), 0, 8));
}

// Puts plane `c` (`area` samples) into every components-th slot.
void interleave(std::span<int32_t> out, const std::vector<int32_t>& plane, uint64_t area, uint64_t components,
                uint64_t c) {
  if (components == 1) {
    std::copy_n(plane.begin(), area, out.begin());
    return;
  }
  int32_t* dst = out.data() + c;
  for (uint64_t i = 0; i < area; ++i, dst += components) *dst = plane[i];
}

Jp2Result<std::vector<int32_t>> read_all(const GeoJp2& image) {
  const EnvSnapshot env = EnvSnapshot::read();
  const uint64_t n = image.components;
  const uint64_t area = uint64_t{image.width} * image.height;

  // As many components at once as the pool has threads and the memory holds.
  const uint64_t available = physical_memory_bytes();
  uint64_t concurrent = std::min<uint64_t>(n, kxbase::global_pool().size());
  while (concurrent > 1 && read_all_components_bytes(image, concurrent) > available) --concurrent;
  KX_RETURN_IF_ERROR(check_decode_memory(image, read_all_components_bytes(image, concurrent), available));

  const ColourTransform transform = colour_transform_of(image);
  const uint8_t fraction = colour_fraction_bits(image, transform);
  auto decode = [&](uint64_t c) {
    return decode_component_with_env(image, static_cast<uint16_t>(c), env, c < 3 ? fraction : 0);
  };

  std::vector<int32_t> out(area * n);
  auto place = [&](uint64_t c, Jp2Result<std::vector<int32_t>> plane) -> std::optional<Jp2Error> {
    if (!plane.ok()) return std::move(plane.error());
    // A plane of another size (an image header disagreeing with SIZ) would
    // be laid out with the wrong row length: refused, not reshaped.
    if (plane->size() != area) return Jp2Error::data_size_mismatch(area, plane->size());
    interleave(out, *plane, area, n, c);
    return std::nullopt;
  };

  if (concurrent <= 1) {
    for (uint64_t c = 0; c < n; ++c)
      if (auto e = place(c, decode(c))) return kxbase::Err(*e);
  } else {
    // Components are handed out in index order and none is started after a
    // failure, so every component below a failed one has been decoded and
    // the lowest failing index is the first error in component order.
    std::vector<std::optional<Jp2Error>> errors(n);
    std::atomic<uint64_t> next{0};
    std::atomic<bool> failed{false};
    kxbase::global_pool().parallel_for(concurrent, [&](size_t) {
      for (;;) {
        if (failed.load(std::memory_order_relaxed)) return;
        const uint64_t c = next.fetch_add(1);
        if (c >= n) return;
        errors[c] = place(c, decode(c));
        if (errors[c]) failed.store(true, std::memory_order_relaxed);
      }
    });
    for (auto& e : errors)
      if (e) return kxbase::Err(std::move(*e));
  }

  const uint8_t mct = image.cod.mct;
  const bool trace = env.debug_native_mct_head && n > 2 && area > 0;
  if (trace) print_head("native_mct_head_pre", out, n, area, mct, fraction);
  if (transform != ColourTransform::None) {
    std::array<int64_t, 3> offsets{};
    for (uint64_t k = 0; k < 3; ++k) {
      const ComponentFormat f = component_format(image, k);
      offsets[k] = f.is_signed || f.bit_depth == 0 ? 0 : int64_t{1} << (std::min<uint32_t>(f.bit_depth, 32) - 1);
    }
    inverse_component_transform(out, static_cast<uint16_t>(n), transform, offsets, fraction);
    if (trace) print_head("native_mct_head_post", out, n, area, mct, 0);
  }

  std::vector<SampleRange> ranges(n);
  for (uint64_t k = 0; k < n; ++k) ranges[k] = component_sample_range(image, k);
  clamp_components(out, ranges);
  return out;
}

}  // namespace

Jp2Result<std::vector<int32_t>> GeoJp2::read_all_components() const {
  try {
    return read_all(*this);
  } catch (const std::bad_alloc&) {
    return kxbase::Err(out_of_memory_error(*this));
  } catch (const std::length_error&) {
    return kxbase::Err(out_of_memory_error(*this));
  }
}

}  // namespace kxraster::formats::jpeg2000_core
