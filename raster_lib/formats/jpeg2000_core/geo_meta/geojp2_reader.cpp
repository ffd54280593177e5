#include "raster_lib/formats/jpeg2000_core/geo_meta/geojp2_reader.h"

#include <bit>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "raster_lib/formats/jpeg2000_core/geo_meta/geojp2_writer.h"
#include "raster_lib/formats/jpeg2000_core/geo_meta/number_text.h"

namespace kxraster::formats::jpeg2000_core::geo_meta {

namespace {

class Endian {
 public:
  explicit Endian(bool little) : little_(little) {}
  uint16_t u16(const uint8_t* p) const {
    return little_ ? static_cast<uint16_t>(p[0] | (p[1] << 8)) : static_cast<uint16_t>((p[0] << 8) | p[1]);
  }
  uint32_t u32(const uint8_t* p) const {
    return little_ ? uint32_t{u16(p)} | (uint32_t{u16(p + 2)} << 16) : (uint32_t{u16(p)} << 16) | u16(p + 2);
  }
  uint64_t u64(const uint8_t* p) const {
    return little_ ? uint64_t{u32(p)} | (uint64_t{u32(p + 4)} << 32) : (uint64_t{u32(p)} << 32) | u32(p + 4);
  }

 private:
  bool little_;
};

uint64_t type_size(uint16_t field_type) {
  switch (field_type) {
    case tiff_type::kAscii: return 1;
    case tiff_type::kShort: return 2;
    case tiff_type::kDouble: return 8;
    default: return 0;
  }
}

}  // namespace

Jp2Result<CrsInfo> parse_geojp2_payload(std::span<const uint8_t> payload) {
  const uint64_t size = payload.size();
  if (size < 8) return kxbase::Err(Jp2Error::invalid_geojp2("payload too short"));
  const uint8_t* p = payload.data();
  if (!((p[0] == 'I' && p[1] == 'I') || (p[0] == 'M' && p[1] == 'M')))
    return kxbase::Err(Jp2Error::invalid_geojp2("unknown byte order in mini-TIFF"));
  const Endian en(p[0] == 'I');
  const uint64_t ifd = en.u32(p + 4);
  if (ifd + 2 > size) return kxbase::Err(Jp2Error::invalid_geojp2("IFD offset out of range"));

  std::optional<std::vector<uint16_t>> directory;
  std::optional<std::vector<double>> scale, tiepoints;
  std::optional<double> nodata;
  const uint64_t n = en.u16(p + ifd);
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t entry = ifd + 2 + 12 * i;
    if (entry + 12 > size) break;
    const uint16_t tag = en.u16(p + entry);
    const uint16_t type = en.u16(p + entry + 2);
    const uint64_t count = en.u32(p + entry + 4);
    const uint64_t unit = type_size(type);
    if (unit == 0) continue;
    // count < 2^32 and unit <= 8, so the product cannot overflow.
    const uint64_t length = count * unit;
    std::span<const uint8_t> data;
    if (length <= 4) {
      data = payload.subspan(entry + 8, length);
    } else {
      const uint64_t at = en.u32(p + entry + 8);
      if (at <= size && length <= size - at) data = payload.subspan(at, length);
    }
    if (tag == geo_tag::kGeoKeyDirectory && type == tiff_type::kShort) {
      std::vector<uint16_t> v(data.size() / 2);
      for (size_t k = 0; k < v.size(); ++k) v[k] = en.u16(data.data() + 2 * k);
      directory = std::move(v);
    } else if ((tag == geo_tag::kModelPixelScale || tag == geo_tag::kModelTiepoint) && type == tiff_type::kDouble) {
      std::vector<double> v(data.size() / 8);
      for (size_t k = 0; k < v.size(); ++k) v[k] = std::bit_cast<double>(en.u64(data.data() + 8 * k));
      (tag == geo_tag::kModelPixelScale ? scale : tiepoints) = std::move(v);
    } else if (tag == geo_tag::kGdalNodata && type == tiff_type::kAscii) {
      const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
      nodata.reset();
      if (kxbase::is_valid_utf8(text)) {
        std::string_view t = text;
        while (!t.empty() && t.back() == '\0') t.remove_suffix(1);
        nodata = parse_f64_text(t);
      }
    }
  }

  CrsInfo info;
  info.nodata = nodata;
  if (scale && tiepoints && scale->size() >= 2 && tiepoints->size() >= 6) {
    const auto& tp = *tiepoints;
    const double sx = (*scale)[0], sy = (*scale)[1];
    info.geo_transform = std::array<double, 6>{tp[3] - tp[0] * sx, sx, 0.0, tp[4] + tp[1] * sy, 0.0, -sy};
  }
  if (directory && directory->size() >= 4) {
    const auto& d = *directory;
    const size_t keys = d[3];
    for (size_t j = 0; j < keys && 8 + 4 * j <= d.size(); ++j) {
      const GeoKey key = {d[4 + 4 * j], d[5 + 4 * j], d[6 + 4 * j], d[7 + 4 * j]};
      info.geo_keys.push_back(key);
      switch (key[0]) {
        case 1024: info.model_type = key[3]; break;
        case 1025: info.raster_type = key[3]; break;
        case 2048:
        case 3072: info.epsg = key[3]; break;
        default: break;
      }
    }
  }
  return info;
}

}  // namespace kxraster::formats::jpeg2000_core::geo_meta
