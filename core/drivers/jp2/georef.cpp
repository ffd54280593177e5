// The georeferencing of a JP2 file: the top-level box walk, the GeoJP2 box
// (a GeoTIFF of one pixel) and the GMLJP2 RectifiedGrid.
#include <cctype>
#include <cstring>

#include "core/byte_source.h"
#include "core/crs/spatial_ref.h"
#include "core/crs/wkt1_writer.h"
#include "core/drivers/jp2/jp2.h"
#include "core/geotiff/tag_scan.h"
#include "projection_lib/bridges/raster_crs.h"
#include "vector_lib/gml/gml.h"

namespace gorvex::drivers::jp2 {
namespace {

uint64_t be(std::span<const uint8_t> b, size_t at, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = v << 8 | b[at + i];
  return v;
}

std::optional<Georef> from_geojp2(std::span<const uint8_t> tiff) {
  const auto tags = geotiff::read_geo_tags_from(*memory_source(std::vector<uint8_t>(tiff.begin(), tiff.end())));
  if (!tags) return std::nullopt;
  Georef g;
  g.crs = tags->epsg ? kxraster::crs_info_from_epsg(*tags->epsg) : tags->crs_info();
  const bool has_crs = g.crs.wkt || g.crs.proj4 || g.crs.epsg;
  if (tags->geo_transform) {
    g.gt = *tags->geo_transform;
    if (tags->pixel_is_point) {
      g.gt[0] -= g.gt[1] / 2;
      g.gt[3] -= g.gt[5] / 2;
    }
    g.has_transform = true;
  }
  if (!g.has_transform && !has_crs) return std::nullopt;
  return g;
}

// The numbers of every "<gml:N..." element of the text, one list each.
std::vector<std::vector<double>> number_lists(std::string_view text, std::string_view name) {
  std::vector<std::vector<double>> out;
  const std::string open = "<gml:" + std::string(name);
  for (size_t at = text.find(open); at != std::string_view::npos; at = text.find(open, at + 1)) {
    const size_t next = text.find(open, at + 1);
    std::string_view piece = text.substr(at + open.size(), next == std::string_view::npos ? std::string_view::npos
                                                                                         : next - at - open.size());
    const size_t gt = piece.find('>');
    if (gt == std::string_view::npos) continue;
    piece = piece.substr(gt + 1);
    piece = piece.substr(0, piece.find('<'));
    std::vector<double> list;
    size_t i = 0;
    while (i <= piece.size()) {
      const size_t end = piece.find_first_of(" \t\n,", i);
      std::string_view tok = piece.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
      while (!tok.empty() && std::isspace(static_cast<unsigned char>(tok.front()))) tok.remove_prefix(1);
      while (!tok.empty() && std::isspace(static_cast<unsigned char>(tok.back()))) tok.remove_suffix(1);
      if (auto v = common::parse_f64(tok); v && !tok.empty()) list.push_back(*v);
      if (end == std::string_view::npos) break;
      i = end + 1;
    }
    out.push_back(std::move(list));
  }
  return out;
}

// The first srsName value of the grid, or of the whole text when the grid
// has none.
std::optional<std::string_view> srs_value(std::string_view grid, std::string_view whole) {
  static constexpr std::string_view kAttr = "srsName=\"";
  std::string_view text = grid.find(kAttr) != std::string_view::npos ? grid : whole;
  const size_t at = text.find(kAttr);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view value = text.substr(at + kAttr.size());
  return value.substr(0, value.find('"'));
}

std::optional<uint32_t> srs_code(std::string_view value) {
  const size_t cut = value.find_last_of(":/");
  if (cut != std::string_view::npos) value = value.substr(cut + 1);
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty() || value.size() > 10) return std::nullopt;
  uint64_t v = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + uint64_t(c - '0');
  }
  if (v > UINT32_MAX) return std::nullopt;
  return uint32_t(v);
}

std::string utf8_lossy(std::span<const uint8_t> b) {
  std::string out;
  out.reserve(b.size());
  for (size_t i = 0; i < b.size();) {
    const uint8_t c = b[i];
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= b.size();
    for (size_t k = 1; ok && k < len; ++k) ok = (b[i + k] & 0xC0) == 0x80;
    if (ok) {
      out.append(reinterpret_cast<const char*>(b.data() + i), len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace

std::vector<Box> boxes(std::span<const uint8_t> file) {
  std::vector<Box> out;
  const uint64_t size = file.size();
  uint64_t off = 0;
  while (size >= 8 && off + 8 <= size) {
    const uint64_t lbox = be(file, off, 4);
    uint64_t length = 0, header = 8;
    if (lbox == 0) {
      length = size - off;
    } else if (lbox == 1) {
      if (off + 16 > size) break;
      length = be(file, off + 8, 8);
      header = 16;
      if (length < 16) break;
    } else {
      length = lbox;
      if (length < 8) break;
    }
    if (length > size - off) break;
    Box b;
    std::memcpy(b.type.data(), file.data() + off + 4, 4);
    b.payload = file.subspan(off + header, length - header);
    out.push_back(b);
    if (size - (off + length) < 8) break;
    off += length;
  }
  return out;
}

Georef from_gml(std::string_view gml) {
  Georef g;
  const size_t at = gml.find("RectifiedGrid");
  const std::string_view grid = at == std::string_view::npos ? std::string_view() : gml.substr(at);
  const std::optional<std::string_view> srs = srs_value(grid, gml);
  const std::optional<uint32_t> code = srs ? srs_code(*srs) : std::nullopt;
  if (code) g.crs = kxraster::crs_info_from_epsg(*code);
  std::optional<std::vector<double>> origin;
  auto pos = number_lists(grid, "pos");
  if (!pos.empty()) origin = pos.front();
  else if (auto coords = number_lists(grid, "coordinates"); !coords.empty()) origin = coords.front();
  auto offsets = number_lists(grid, "offsetVector");
  if (!origin || offsets.size() < 2 || origin->size() < 2 || offsets[0].size() < 2 || offsets[1].size() < 2) return g;
  // A srsName in the URN or http form states coordinates in the registry's
  // axis order: latitude first for geographic codes, northing first for the
  // grids that count so (EPSG:3035, EPSG:2193). The short "EPSG:n" form
  // keeps easting (longitude) first, as GDAL reads and writes it.
  bool swap = false;
  if (code && kxvector::gml::names_lat_first(*srs))
    if (auto ref = crs::SpatialRef::from_epsg(*code); ref.ok())
      swap = ref->is_geographic() || crs::wkt::counts_northing_first(*code);
  if (swap) {
    std::swap((*origin)[0], (*origin)[1]);
    std::swap(offsets[0][0], offsets[0][1]);
    std::swap(offsets[1][0], offsets[1][1]);
  }
  const double ox = (*origin)[0], oy = (*origin)[1];
  const double a = offsets[0][0], b = offsets[0][1], c = offsets[1][0], d = offsets[1][1];
  // The GML origin is the centre of the first cell; the transform's is its corner.
  g.gt = {ox - (a + c) / 2, a, c, oy - (b + d) / 2, b, d};
  g.has_transform = true;
  return g;
}

Georef georeference(std::span<const uint8_t> file) {
  const std::vector<Box> list = boxes(file);
  for (const Box& b : list) {
    if (std::memcmp(b.type.data(), "uuid", 4) != 0 || b.payload.size() < 16 ||
        !std::equal(kGeoJp2Uuid.begin(), kGeoJp2Uuid.end(), b.payload.begin()))
      continue;
    if (auto g = from_geojp2(b.payload.subspan(16))) return *g;
    break;  // a damaged GeoJP2 box gives way to GMLJP2
  }
  for (const Box& b : list) {
    if (std::memcmp(b.type.data(), "asoc", 4) != 0 || b.payload.size() <= 4) continue;
    const std::string_view p(reinterpret_cast<const char*>(b.payload.data()), b.payload.size());
    const size_t a = p.find("<gml:"), x = p.find("<?xml");
    const size_t at = std::min(a, x);
    if (at == std::string_view::npos) continue;
    const std::string text = utf8_lossy(b.payload.subspan(at));
    if (text.find("RectifiedGrid") == std::string::npos) continue;
    return from_gml(text);
  }
  return {};
}

}  // namespace gorvex::drivers::jp2
