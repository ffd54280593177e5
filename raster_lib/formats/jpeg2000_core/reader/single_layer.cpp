#include "raster_lib/formats/jpeg2000_core/reader/single_layer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "raster_lib/formats/jpeg2000_core/entropy/block_decoder.h"
#include "raster_lib/formats/jpeg2000_core/entropy/block_encoder.h"
#include "raster_lib/formats/jpeg2000_core/entropy/dequantise.h"
#include "raster_lib/formats/jpeg2000_core/reader/decode_component.h"
#include "raster_lib/formats/jpeg2000_core/types/big_endian.h"
#include "raster_lib/formats/jpeg2000_core/wavelet/dwt.h"

namespace kxraster::formats::jpeg2000_core {

namespace {

Jp2Error invalid(uint64_t offset, std::string message) { return Jp2Error::invalid_codestream(offset, std::move(message)); }

std::string byte_list(const std::vector<uint8_t>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s + "]";
}

struct StreamSpan {
  size_t start = 0, length = 0;
};

// Stream `component` of N length-prefixed streams; nothing when a prefix
// does not fit the payload (the caller then reads the streams back to back).
std::optional<Jp2Result<StreamSpan>> length_prefixed_stream(std::span<const uint8_t> payload, uint64_t streams,
                                                            uint64_t component) {
  size_t p = 0;
  std::optional<StreamSpan> found;
  for (uint64_t i = 0; i < streams; ++i) {
    if (payload.size() - p < 4) return std::nullopt;
    const uint64_t length = load_be32(payload.data() + p);
    if (length > payload.size() - p - 4) return std::nullopt;
    if (i == component) found = StreamSpan{p + 4, static_cast<size_t>(length)};
    p += 4 + static_cast<size_t>(length);
  }
  if (!found)
    return Jp2Result<StreamSpan>(kxbase::Err(invalid(
        p, "Component " + std::to_string(component) + " stream not found in length-prefixed multicomponent payload")));
  return Jp2Result<StreamSpan>(*found);
}

// Bytes of the stream at the start of `data` that decoded to `d`.
size_t stream_end(std::span<const uint8_t> data, const entropy::OwnBlockDecode& d, uint32_t width, uint32_t height,
                  uint32_t planes) {
  auto again = entropy::encode_block(d.coefficients, width, height, planes);
  if (again.ok() && !again->empty() && again->size() <= data.size() &&
      std::equal(again->begin(), again->end(), data.begin()))
    return again->size();
  return d.consumed;
}

}  // namespace

uint32_t legacy_bit_planes(uint32_t bit_depth, uint8_t levels) {
  return std::min<uint32_t>((bit_depth + levels) % 256, 31);
}

Jp2Result<LegacyPayload> legacy_tile_payload(const GeoJp2& image) {
  KX_ASSIGN_OR_RETURN(std::vector<TilePartInfo> parts, image.parse_tile_parts());
  std::erase_if(parts, [](const TilePartInfo& t) { return t.tile_index != 0; });
  if (parts.empty()) return kxbase::Err(invalid(0, "Tile 0 not found in codestream"));
  std::stable_sort(parts.begin(), parts.end(),
                   [](const TilePartInfo& a, const TilePartInfo& b) { return a.tile_part_index < b.tile_part_index; });
  uint64_t total = 0;
  for (const TilePartInfo& t : parts) {
    if (t.data_end < t.data_start || t.data_end > image.codestream.size())
      return kxbase::Err(invalid(t.data_start, "Invalid tile-part payload bounds"));
    total += t.data_end - t.data_start;
  }
  LegacyPayload payload;
  if (parts.size() == 1) {
    payload.bytes = std::span<const uint8_t>(image.codestream).subspan(parts[0].data_start, total);
    return payload;
  }
  payload.joined.reserve(total);
  for (const TilePartInfo& t : parts)
    payload.joined.insert(payload.joined.end(), image.codestream.begin() + static_cast<std::ptrdiff_t>(t.data_start),
                          image.codestream.begin() + static_cast<std::ptrdiff_t>(t.data_end));
  payload.bytes = payload.joined;
  return payload;
}

Jp2Result<std::vector<int32_t>> decode_component_single_layer(const GeoJp2& image, uint16_t component,
                                                              const EnvSnapshot& env) {
  const Cod& cod = image.cod;
  if (env.debug_dequant)
    std::fprintf(stderr, "[decode_component] num_layers=%u nl=%u cb=%ux%u scod=0x%02X precincts_len=%zu precincts=%s\n",
                 unsigned(cod.layers), unsigned(cod.levels), 1u << cod.code_block_width_exp(),
                 1u << cod.code_block_height_exp(), unsigned(cod.scod), cod.precincts.size(),
                 byte_list(cod.precincts).c_str());

  const ComponentFormat f = component_format(image, component);
  const uint32_t W = image.width, H = image.height;
  const uint64_t N = image.components;
  const uint8_t L = cod.levels;

  KX_ASSIGN_OR_RETURN(const LegacyPayload payload, legacy_tile_payload(image));
  const uint32_t P = legacy_bit_planes(f.bit_depth, L);
  const entropy::BlockSwitches switches = entropy::BlockSwitches::from(env);
  const std::span<const uint8_t> all = payload.bytes;

  std::vector<int32_t> coefficients;
  if (N < 2) {
    coefficients = entropy::decode_block_with_consumed(all, W, H, P, switches).coefficients;
  } else if (auto prefixed = length_prefixed_stream(all, N, component)) {
    KX_ASSIGN_OR_RETURN(const StreamSpan s, std::move(*prefixed));
    coefficients = entropy::decode_block_with_consumed(all.subspan(s.start, s.length), W, H, P, switches).coefficients;
  } else {
    // Streams placed back to back: every stream before the wanted one is
    // decoded only to learn where it ends. The decoder's consumed count runs
    // a byte or two past a codeword that more data follows, so the exact end
    // is found by coding the decoded block again (the encoder is
    // deterministic); the count is the fallback when that does not
    // reproduce the bytes.
    size_t p = 0;
    bool found = false;
    for (uint64_t i = 0; i < N && !found; ++i) {
      if (p >= all.size())
        return kxbase::Err(invalid(p, "Truncated multicomponent tile payload while decoding component streams"));
      entropy::OwnBlockDecode d = entropy::decode_block_with_consumed(all.subspan(p), W, H, P, switches);
      if (d.consumed == 0)
        return kxbase::Err(invalid(p, "Could not advance while decoding multicomponent code-block stream"));
      if (i == component) {
        coefficients = std::move(d.coefficients);
        found = true;
      } else {
        p += stream_end(all.subspan(p), d, W, H, P);
      }
    }
    if (!found)
      return kxbase::Err(
          invalid(p, "Component " + std::to_string(component) + " stream not found in multicomponent payload"));
  }

  const uint64_t area = uint64_t{W} * H;
  if (coefficients.size() != area) return kxbase::Err(Jp2Error::dwt_buffer_mismatch(area, coefficients.size()));

  std::vector<int32_t> samples;
  if (cod.transform == 1) {
    inv_dwt_53_multilevel(coefficients, W, H, L);
    samples = std::move(coefficients);
  } else {
    std::vector<double> steps;
    steps.reserve(image.qcd.values.size());
    for (uint16_t e : image.qcd.values)
      steps.push_back(std::ldexp(1.0 + Qcd::mantissa(e) / 2048.0, int(Qcd::exponent(e)) - int(f.bit_depth)));
    const std::vector<double> real = entropy::dequantise(coefficients, steps);
    std::vector<int32_t>().swap(coefficients);
    samples = inv_dwt_97_multilevel(real, W, H, L);
    if (samples.size() != area) return kxbase::Err(Jp2Error::dwt_buffer_mismatch(area, samples.size()));
  }

  // Unsigned components were shifted into a signed range before the
  // transform; signed ones, of every depth, were stored as they are.
  if (!f.is_signed) {
    const int64_t shift = f.bit_depth == 0 ? 0 : int64_t{1} << (std::min<uint32_t>(f.bit_depth, 32) - 1);
    for (int32_t& v : samples)
      v = static_cast<int32_t>(std::clamp<int64_t>(int64_t{v} + shift, INT32_MIN, INT32_MAX));
  }
  return samples;
}

}  // namespace kxraster::formats::jpeg2000_core
