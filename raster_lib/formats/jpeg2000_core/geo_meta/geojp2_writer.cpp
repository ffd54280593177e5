#include "raster_lib/formats/jpeg2000_core/geo_meta/geojp2_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "base/number_format.h"

namespace kxraster::formats::jpeg2000_core::geo_meta {

namespace {

void append_le16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void append_le32(std::vector<uint8_t>& out, uint32_t v) {
  append_le16(out, static_cast<uint16_t>(v));
  append_le16(out, static_cast<uint16_t>(v >> 16));
}
void append_le64(std::vector<uint8_t>& out, uint64_t v) {
  append_le32(out, static_cast<uint32_t>(v));
  append_le32(out, static_cast<uint32_t>(v >> 32));
}

}  // namespace

MiniTag MiniTag::doubles(uint16_t tag, const std::vector<double>& values) {
  MiniTag t{tag, tiff_type::kDouble, static_cast<uint32_t>(values.size()), {}};
  t.data.reserve(values.size() * 8);
  for (double v : values) append_le64(t.data, std::bit_cast<uint64_t>(v));
  return t;
}

MiniTag MiniTag::shorts(uint16_t tag, const std::vector<uint16_t>& values) {
  MiniTag t{tag, tiff_type::kShort, static_cast<uint32_t>(values.size()), {}};
  t.data.reserve(values.size() * 2);
  for (uint16_t v : values) append_le16(t.data, v);
  return t;
}

MiniTag MiniTag::longs(uint16_t tag, const std::vector<uint32_t>& values) {
  MiniTag t{tag, tiff_type::kLong, static_cast<uint32_t>(values.size()), {}};
  t.data.reserve(values.size() * 4);
  for (uint32_t v : values) append_le32(t.data, v);
  return t;
}

MiniTag MiniTag::ascii(uint16_t tag, const std::string& text) {
  MiniTag t{tag, tiff_type::kAscii, static_cast<uint32_t>(text.size() + 1), {}};
  t.data.assign(text.begin(), text.end());
  t.data.push_back(0);
  return t;
}

std::string nodata_text(double value) { return kxbase::format_shortest(value); }

GeoKeyBlock epsg_key_block(std::optional<uint16_t> epsg, uint16_t model_type) {
  GeoKeyBlock k;
  k.directory = {1, 1, 0, static_cast<uint16_t>(epsg ? 3 : 2)};
  k.directory.insert(k.directory.end(), {1024, 0, 1, model_type});
  k.directory.insert(k.directory.end(), {1025, 0, 1, 1});  // pixel is area
  if (epsg)
    k.directory.insert(k.directory.end(), {static_cast<uint16_t>(model_type == 2 ? 2048 : 3072), 0, 1, *epsg});
  return k;
}

std::vector<uint8_t> build_geojp2_payload(const std::optional<std::array<double, 6>>& geo_transform,
                                          std::optional<uint16_t> epsg, uint16_t model_type,
                                          std::optional<double> nodata) {
  return build_geojp2_payload(geo_transform, epsg_key_block(epsg, model_type), nodata);
}

std::vector<uint8_t> build_geojp2_payload(const std::optional<std::array<double, 6>>& geo_transform,
                                          const GeoKeyBlock& keys, std::optional<double> nodata) {
  // One uncompressed 8-bit grey cell in one strip; its offset is patched in
  // once the blocks are placed.
  std::vector<MiniTag> tags;
  tags.push_back(MiniTag::shorts(256, {1}));  // ImageWidth
  tags.push_back(MiniTag::shorts(257, {1}));  // ImageLength
  tags.push_back(MiniTag::shorts(258, {8}));  // BitsPerSample
  tags.push_back(MiniTag::shorts(259, {1}));  // Compression: none
  tags.push_back(MiniTag::shorts(262, {1}));  // PhotometricInterpretation: black is zero
  tags.push_back(MiniTag::longs(273, {0}));   // StripOffsets
  tags.push_back(MiniTag::shorts(277, {1}));  // SamplesPerPixel
  tags.push_back(MiniTag::shorts(278, {1}));  // RowsPerStrip
  tags.push_back(MiniTag::longs(279, {1}));   // StripByteCounts
  if (geo_transform) {
    const auto& t = *geo_transform;
    tags.push_back(MiniTag::doubles(geo_tag::kModelPixelScale, {t[1], -t[5], 0.0}));
    tags.push_back(MiniTag::doubles(geo_tag::kModelTiepoint, {0.0, 0.0, 0.0, t[0], t[3], 0.0}));
  }
  if (!keys.directory.empty()) tags.push_back(MiniTag::shorts(geo_tag::kGeoKeyDirectory, keys.directory));
  if (!keys.doubles.empty()) tags.push_back(MiniTag::doubles(geo_tag::kGeoDoubleParams, keys.doubles));
  if (!keys.ascii.empty()) tags.push_back(MiniTag::ascii(geo_tag::kGeoAsciiParams, keys.ascii));
  if (nodata) tags.push_back(MiniTag::ascii(geo_tag::kGdalNodata, nodata_text(*nodata)));
  std::stable_sort(tags.begin(), tags.end(), [](const MiniTag& a, const MiniTag& b) { return a.tag < b.tag; });

  const uint32_t n = static_cast<uint32_t>(tags.size());
  uint32_t next_block = 14 + 12 * n;
  std::vector<uint32_t> offsets(n, 0);
  for (uint32_t i = 0; i < n; ++i) {
    if (tags[i].data.size() <= 4) continue;
    offsets[i] = next_block;
    next_block += static_cast<uint32_t>(tags[i].data.size());
    next_block += next_block & 1;  // blocks start at even offsets
  }
  const uint32_t cell_at = next_block;
  for (MiniTag& t : tags)
    if (t.tag == 273) t = MiniTag::longs(273, {cell_at});

  std::vector<uint8_t> out;
  out.reserve(cell_at + 1);
  out.push_back('I');
  out.push_back('I');
  append_le16(out, 42);
  append_le32(out, 8);
  append_le16(out, static_cast<uint16_t>(n));
  for (uint32_t i = 0; i < n; ++i) {
    const MiniTag& t = tags[i];
    append_le16(out, t.tag);
    append_le16(out, t.field_type);
    append_le32(out, t.count);
    if (t.data.size() <= 4) {
      uint8_t inline_value[4] = {0, 0, 0, 0};
      std::copy(t.data.begin(), t.data.end(), inline_value);
      out.insert(out.end(), inline_value, inline_value + 4);
    } else {
      append_le32(out, offsets[i]);
    }
  }
  append_le32(out, 0);  // no next IFD
  for (const MiniTag& t : tags) {
    if (t.data.size() <= 4) continue;
    out.insert(out.end(), t.data.begin(), t.data.end());
    if (t.data.size() & 1) out.push_back(0);
  }
  out.push_back(0);  // the cell
  return out;
}

}  // namespace kxraster::formats::jpeg2000_core::geo_meta
