#include "vector_lib/gpkg_blob.h"

#include <cmath>
#include <cstring>

#include "vector_lib/geometry.h"
#include "vector_lib/wkb.h"

namespace kxvector::geometry {
namespace {

void put_le32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put_le64(std::vector<uint8_t>& out, double d) {
  uint64_t v;
  std::memcpy(&v, &d, 8);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

size_t gpkg_header_len(uint8_t envelope_code) {
  switch (envelope_code) {
    case 0: return 8;
    case 1: return 40;
    case 2:
    case 3: return 56;
    default: return 72;
  }
}

GeoResult<GpkgHeader> read_gpkg_header(std::span<const uint8_t> data) {
  if (data.size() < 8 || data[0] != 'G' || data[1] != 'P')
    return kxbase::Err(GeoError::invalid_wkb(0, "missing GP magic"));
  GpkgHeader h;
  h.flags = data[3];
  h.header_len = gpkg_header_len((h.flags >> 1) & 0x07);
  // Bit 0 gives the byte order of the header's own numbers (srs id and
  // envelope); the WKB after it carries its own.
  const bool le = (h.flags & 0x01) != 0;
  uint32_t v = le ? uint32_t(data[4]) | uint32_t(data[5]) << 8 | uint32_t(data[6]) << 16 |
                        uint32_t(data[7]) << 24
                  : uint32_t(data[7]) | uint32_t(data[6]) << 8 | uint32_t(data[5]) << 16 |
                        uint32_t(data[4]) << 24;
  h.srs_id = static_cast<int32_t>(v);
  if (data.size() < h.header_len) return kxbase::Err(wkb_unexpected_eof());
  return h;
}

}  // namespace kxvector::geometry

namespace kxvector {

std::vector<uint8_t> Geometry::to_gpkg_wkb(int32_t srs_id) const {
  // An empty geometry (the point of NaN x and y included) sets the empty
  // flag (0x10) and has no envelope: readers take the flag, not the WKB, as
  // the sign of emptiness, and a NaN point's box would be infinite.
  const auto* point = std::get_if<Point>(this);
  const bool empty = point ? std::isnan(point->coord.x) && std::isnan(point->coord.y) : is_empty();
  const std::optional<BBox> env = empty ? std::nullopt : bbox();
  std::vector<uint8_t> out;
  out.reserve((env ? 40 : 8) + geometry::wkb_size(*this, geometry::WkbMeasures::Write));
  out.push_back('G');
  out.push_back('P');
  out.push_back(0);  // version 1 of the encoding is stored as 0
  // Little-endian header; envelope code 1 or 0; the empty flag.
  out.push_back(static_cast<uint8_t>((env ? 0x03 : 0x01) | (empty ? 0x10 : 0x00)));
  geometry::put_le32(out, static_cast<uint32_t>(srs_id));
  if (env) {
    geometry::put_le64(out, env->min_x);
    geometry::put_le64(out, env->max_x);
    geometry::put_le64(out, env->min_y);
    geometry::put_le64(out, env->max_y);
  }
  geometry::wkb_write(out, *this, geometry::WkbMeasures::Write);
  return out;
}

GeoResult<std::pair<Geometry, int32_t>> Geometry::from_gpkg_wkb(std::span<const uint8_t> data) {
  KX_ASSIGN_OR_RETURN(geometry::GpkgHeader h, geometry::read_gpkg_header(data));
  KX_ASSIGN_OR_RETURN(Geometry g, Geometry::from_wkb(data.subspan(h.header_len)));
  return std::pair{std::move(g), h.srs_id};
}

}  // namespace kxvector
