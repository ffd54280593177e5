#include "raster_lib/formats/jpeg2000_core/writer/geo_jp2_writer.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string_view>

#include "base/atomic_file.h"
#include "base/number_format.h"
#include "raster_lib/formats/jpeg2000_core/boxes/box_types.h"
#include "raster_lib/formats/jpeg2000_core/boxes/box_writer.h"
#include "raster_lib/formats/jpeg2000_core/boxes/image_header.h"
#include "raster_lib/formats/jpeg2000_core/codestream/comment.h"
#include "raster_lib/formats/jpeg2000_core/codestream/legacy_mark.h"
#include "raster_lib/formats/jpeg2000_core/codestream/siz.h"
#include "raster_lib/formats/jpeg2000_core/geo_meta/crs_info.h"
#include "raster_lib/formats/jpeg2000_core/geo_meta/geojp2_writer.h"
#include "raster_lib/formats/jpeg2000_core/writer/legacy_codestream.h"
#include "raster_lib/formats/jpeg2000_core/writer/sample_widening.h"
#include "raster_lib/formats/jpeg2000_core/writer/standard_codestream.h"

namespace kxraster::formats::jpeg2000_core {
namespace {

using kxbase::Err;

// Float samples in the standard layout: at least 17 bits (a depth no 16-bit
// reader mistakes for its own), more only when the values need them.
constexpr uint8_t kMinStandardFloatDepth = 17;
constexpr uint8_t kMaxStandardDepth = 31;

int32_t signed_min(std::span<const int32_t> v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
int32_t signed_max(std::span<const int32_t> v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

Jp2Result<void> write_file(const GeoJp2Writer& w, const std::string& path, std::span<const int32_t> samples) {
  std::vector<uint8_t> file;
  if (auto r = w.write_raw(file, samples); !r) return Err(r.error());
  const std::string_view bytes(reinterpret_cast<const char*>(file.data()), file.size());
  if (auto r = kxbase::write_file_atomic(path, bytes); !r) return Err(Jp2Error(r.error()));
  return {};
}

uint32_t floor_log2(uint32_t v) {
  uint32_t m = 0;
  while (v >>= 1) ++m;
  return m;
}

}  // namespace

Jp2Result<void> GeoJp2Writer::validate(uint64_t sample_count) const {
  if (width == 0 || height == 0 || components == 0)
    return Err(Jp2Error::invalid_dimensions(width, height, components));
  const uint32_t max_levels = floor_log2(std::min(width, height));
  if (decomp_levels > max_levels)
    return Err(Jp2Error::unsupported_coding_parameter(
        "decomp_levels=" + std::to_string(decomp_levels) + " exceeds image-supported maximum " +
        std::to_string(max_levels) + " for dimensions " + std::to_string(width) + "x" + std::to_string(height)));
  switch (color_space) {
    case ColorSpace::Greyscale:
      if (components != 1)
        return Err(Jp2Error::unsupported_coding_parameter(
            "Greyscale color space requires exactly 1 component (got " + std::to_string(components) + ")"));
      break;
    case ColorSpace::Srgb:
    case ColorSpace::YCbCr:
      if (components != 3)
        return Err(Jp2Error::unsupported_coding_parameter(std::string(color_space_name(color_space)) +
                                                          " color space requires exactly 3 components (got " +
                                                          std::to_string(components) + ")"));
      break;
    case ColorSpace::MultiBand:
      break;
  }
  if (!compression.is_lossless() && !(std::isfinite(compression.quality_db) && compression.quality_db > 0.0f))
    return Err(Jp2Error::unsupported_coding_parameter("lossy quality_db must be finite and > 0 (got " +
                                                      kxbase::format_shortest(compression.quality_db) + ")"));
  // The product can exceed 64 bits (2^32 x 2^32 x 2^16); no sample count
  // matches it then.
  const unsigned __int128 expected = static_cast<unsigned __int128>(width) * height * components;
  if (expected != sample_count)
    return Err(Jp2Error::data_size_mismatch(expected > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(expected),
                                            sample_count));
  // Limits of the marker segments: SIZ lists at most 16384 components and a
  // COM segment carries at most kMaxCommentBytes.
  if (components > Siz::kMaxComponents)
    return Err(Jp2Error::unsupported_coding_parameter("components=" + std::to_string(components) +
                                                      " exceeds the codestream maximum of " +
                                                      std::to_string(Siz::kMaxComponents)));
  if (comment && comment->size() > kMaxCommentBytes)
    return Err(Jp2Error::unsupported_coding_parameter("comment of " + std::to_string(comment->size()) +
                                                      " bytes exceeds the COM segment limit of " +
                                                      std::to_string(kMaxCommentBytes)));
  // The reader takes a main header with this text for the single-block
  // layout, so a caller's comment may not carry it.
  if (comment && *comment == kLegacyLayoutMark)
    return Err(Jp2Error::unsupported_coding_parameter("comment \"" + std::string(kLegacyLayoutMark) +
                                                      "\" is reserved for the single-block layout mark"));
  return {};
}

Jp2Result<std::vector<uint8_t>> GeoJp2Writer::encode_codestream(std::span<const int32_t> samples) const {
  if (bit_depth == 0 || bit_depth > 32) return Err(Jp2Error::unsupported_bit_depth(bit_depth));
  if (auto r = validate(samples.size()); !r) return Err(r.error());
  switch (layout) {
    case CodestreamLayout::LegacySingleBlock: return encode_legacy_codestream(*this, samples);
    case CodestreamLayout::Standard: break;
  }
  return encode_standard_codestream(*this, samples);
}

Jp2Result<void> GeoJp2Writer::write_raw(std::vector<uint8_t>& out, std::span<const int32_t> samples) const {
  auto codestream = encode_codestream(samples);
  if (!codestream) return Err(codestream.error());

  std::vector<uint8_t> file;
  file.reserve(256 + codestream->size());
  write_signature(file);
  write_file_type(file);
  ImageHeader ihdr;
  ihdr.height = height;
  ihdr.width = width;
  ihdr.components = components;
  ihdr.bits_per_component = static_cast<uint8_t>(((bit_depth - 1) & 0x7F) | (is_signed ? 0x80 : 0));
  write_jp2_header(file, ihdr, color_space);
  if (geo_transform || epsg || geo_keys) {
    const uint16_t model_type = epsg && geo_meta::is_geographic_epsg(*epsg) ? 2 : 1;
    const std::vector<uint8_t> payload = geo_meta::build_geojp2_payload(
        geo_transform, geo_keys ? *geo_keys : geo_meta::epsg_key_block(epsg, model_type), nodata);
    write_uuid_box(file, geo_meta::kGeoJp2Uuid, payload);
  }
  if (xml) {
    const auto* p = reinterpret_cast<const uint8_t*>(xml->data());
    write_box(file, box::kXml, std::span<const uint8_t>(p, xml->size()));
  }
  write_box(file, box::kCodestream, *codestream);
  codestream->clear();
  codestream->shrink_to_fit();
  if (out.empty())
    out = std::move(file);
  else
    out.insert(out.end(), file.begin(), file.end());
  return {};
}

Jp2Result<void> GeoJp2Writer::write_u8(const std::string& path, std::span<const uint8_t> samples) {
  bit_depth = 8;
  is_signed = false;
  if (auto r = validate(samples.size()); !r) return Err(r.error());
  return write_file(*this, path, widen_samples(samples));
}

Jp2Result<void> GeoJp2Writer::write_u16(const std::string& path, std::span<const uint16_t> samples) {
  bit_depth = 16;
  is_signed = false;
  if (auto r = validate(samples.size()); !r) return Err(r.error());
  return write_file(*this, path, widen_samples(samples));
}

Jp2Result<void> GeoJp2Writer::write_i16(const std::string& path, std::span<const int16_t> samples) {
  bit_depth = 16;
  is_signed = true;
  if (auto r = validate(samples.size()); !r) return Err(r.error());
  return write_file(*this, path, widen_samples(samples));
}

namespace {

// Float samples become 32-bit integers; the single-block layout always
// declares 32 bits, the standard one the depth the values need (decoders
// refuse depths above 31, and a 32-bit lossless subband has no QCD exponent).
template <class T>
Jp2Result<void> write_float(GeoJp2Writer& w, const std::string& path, std::span<const T> samples) {
  w.bit_depth = 32;
  w.is_signed = true;
  if (auto r = w.validate(samples.size()); !r) return Err(r.error());
  std::vector<int32_t> wide = widen_samples(samples);
  if (w.layout == CodestreamLayout::Standard) {
    w.bit_depth = signed_bits_needed(wide, kMinStandardFloatDepth);
    // Standard decoders (this codec's included) stop at 31 bits: a file
    // declaring 32 would be written and then refused by every reader.
    if (w.bit_depth > kMaxStandardDepth)
      return Err(Jp2Error::unsupported_coding_parameter(
          "float samples from " + std::to_string(signed_min(wide)) + " to " + std::to_string(signed_max(wide)) +
          " need 32 bits; the standard layout stores at most " + std::to_string(kMaxStandardDepth) + "-bit samples"));
  }
  return write_file(w, path, wide);
}

}  // namespace

Jp2Result<void> GeoJp2Writer::write_f32(const std::string& path, std::span<const float> samples) {
  return write_float(*this, path, samples);
}

Jp2Result<void> GeoJp2Writer::write_f64(const std::string& path, std::span<const double> samples) {
  return write_float(*this, path, samples);
}

}  // namespace kxraster::formats::jpeg2000_core
