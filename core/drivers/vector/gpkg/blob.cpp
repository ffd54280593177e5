#include "core/drivers/vector/gpkg/blob.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/error_text.h"
#include "core/vector_columns.h"
#include "vector_lib/wkb.h"
#include "vector_lib/wkb_rewrite.h"

namespace gorvex::drivers::gpkg {
namespace {

void put_f64(std::vector<uint8_t>& out, double v) {
  uint8_t b[8];
  std::memcpy(b, &v, 8);  // little-endian hosts only, as the whole tree assumes
  out.insert(out.end(), b, b + 8);
}

// WKB read from a blob, its faults said as faults of the blob: data that
// ends early or a type code that no WKB defines is a damaged blob
// (InvalidData), while a defined kind the model cannot hold (ISO codes 13 to
// 17) stays Unsupported.
Result<std::optional<kxvector::Geometry>> read_wkb(std::span<const uint8_t> bytes) {
  using Kind = kxvector::GeoError::Kind;
  kxvector::geometry::WkbCursor cur{bytes, 0};
  auto g = kxvector::geometry::wkb_read(cur);
  if (g.ok()) return std::optional<kxvector::Geometry>(std::move(g).value());
  kxvector::GeoError e = std::move(g).error();
  if (e.kind() == Kind::Io)
    return kxbase::Err(Error::invalid_data("the WKB of " + std::to_string(bytes.size()) + " bytes is truncated"));
  if (e.kind() == Kind::UnsupportedWkbType && (e.number() < 1 || e.number() > 17))
    return kxbase::Err(Error::invalid_data("the WKB has the unknown geometry type code " + std::to_string(e.number())));
  return kxbase::Err(Error(std::move(e)));
}

std::string hex_of(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes.first(std::min<size_t>(bytes.size(), 4))) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace

std::vector<uint8_t> encode_geometry(const kxvector::Geometry& geometry, int32_t srs_id) {
  return encode_geometry(geometry, srs_id, geometry.bbox());
}

std::vector<uint8_t> encode_geometry(const kxvector::Geometry& geometry, int32_t srs_id,
                                     const std::optional<kxvector::BBox>& box) {
  // An empty geometry (the point of NaN x and y included) has the empty flag
  // and no envelope, as GeoPackage writers mark it.
  const auto* point = std::get_if<kxvector::Point>(&geometry);
  const bool empty = point ? std::isnan(point->coord.x) && std::isnan(point->coord.y) : geometry.is_empty();
  uint8_t flags = 0x11;
  if (box && !empty) flags = point ? 0x01 : 0x03;
  std::vector<uint8_t> out;
  out.reserve(8 + (flags == 0x03 ? 32 : 0) + kxvector::geometry::wkb_size(geometry, kxvector::geometry::WkbMeasures::Write));
  out.insert(out.end(), {'G', 'P', 0, flags});
  uint8_t srs[4];
  std::memcpy(srs, &srs_id, 4);
  out.insert(out.end(), srs, srs + 4);
  if (flags == 0x03) {
    put_f64(out, box->min_x);
    put_f64(out, box->max_x);
    put_f64(out, box->min_y);
    put_f64(out, box->max_y);
  }
  kxvector::geometry::wkb_write(out, geometry, kxvector::geometry::WkbMeasures::Write);
  return out;
}

namespace {

constexpr size_t kHeader[5] = {8, 40, 56, 56, 72};

// Where the WKB of a well-formed "GP" blob starts; none for one the full
// decode must judge. An empty geometry (flag 0x10) still carries its WKB.
std::optional<size_t> wkb_start(std::span<const uint8_t> blob) {
  const uint8_t flags = blob[3], code = (flags >> 1) & 0x07;
  if (code > 4 || blob.size() < kHeader[code]) return std::nullopt;
  return kHeader[code];
}

}  // namespace

std::optional<BlobFacts> written_unchanged(std::span<const uint8_t> blob, int32_t srs_id) {
  if (blob.size() < 8 || blob[0] != 'G' || blob[1] != 'P' || blob[2] != 0) return std::nullopt;
  const uint8_t flags = blob[3];
  if (flags != 0x01 && flags != 0x03) return std::nullopt;
  int32_t srs;
  std::memcpy(&srs, blob.data() + 4, 4);  // little-endian hosts, as encode_geometry
  const size_t head = flags == 0x03 ? 40 : 8;
  if (srs != srs_id || blob.size() < head) return std::nullopt;
  kxvector::geometry::WkbFacts facts;
  if (!kxvector::geometry::wkb_rewrite_keeps(blob.subspan(head), &facts) || !facts.any) return std::nullopt;
  const bool point = facts.type == kxvector::GeometryType::Point;
  if (point != (flags == 0x01)) return std::nullopt;
  const kxvector::BBox& b = facts.box;
  if (point) {
    // A point of NaN x and y is the empty point, which encode_geometry
    // writes with the empty flag.
    double x, y;
    std::memcpy(&x, blob.data() + head + 5, 8);
    std::memcpy(&y, blob.data() + head + 13, 8);
    if (std::isnan(x) && std::isnan(y)) return std::nullopt;
  } else {
    // The envelope must have the bits encode_geometry writes from the box.
    const double env[4] = {b.min_x, b.max_x, b.min_y, b.max_y};
    if (std::memcmp(env, blob.data() + 8, 32) != 0) return std::nullopt;
  }
  return BlobFacts{facts.type, b};
}

std::optional<bool> append_kept_wkb(std::span<const uint8_t> blob, std::vector<uint8_t>& out) {
  const bool gp = blob.size() > 7 && blob[0] == 'G' && blob[1] == 'P';
  const std::optional<size_t> start = gp ? wkb_start(blob) : std::optional<size_t>(0);
  if (!start) return std::nullopt;
  const std::span<const uint8_t> wkb = blob.subspan(*start);
  if (!kxvector::geometry::wkb_rewrite_keeps(wkb)) return std::nullopt;
  out.insert(out.end(), wkb.begin(), wkb.end());
  return true;
}

Result<bool> append_wkb(std::span<const uint8_t> blob, std::vector<uint8_t>& out, bool& exact) {
  // The common case, WKB the rewrite would copy as it is, goes over in one
  // piece after one look at its structure.
  if (const auto kept = append_kept_wkb(blob, out)) return *kept;
  const bool gp = blob.size() > 7 && blob[0] == 'G' && blob[1] == 'P';
  const std::optional<size_t> start = gp ? wkb_start(blob) : std::optional<size_t>(0);
  if (start) {
    const std::span<const uint8_t> wkb = blob.subspan(*start);
    const size_t mark = out.size();
    if (kxvector::geometry::wkb_rewrite(wkb, out, /*with_box=*/false)) return true;
    out.resize(mark);
  }
  KX_ASSIGN_OR_RETURN(std::optional<kxvector::Geometry> g, decode_geometry(blob));
  if (!g) return false;
  if (!vector::wkb_exact(*g)) exact = false;
  kxvector::geometry::wkb_write(out, *g);
  return true;
}

Result<std::optional<kxvector::Geometry>> decode_geometry(std::span<const uint8_t> blob) {
  if (blob.size() < 2 || blob[0] != 'G' || blob[1] != 'P') {
    // Plain WKB is read as such; anything else is no geometry encoding at all.
    if (blob.empty()) return kxbase::Err(Error::invalid_data("the geometry blob is empty"));
    if (blob[0] > 1)
      return kxbase::Err(Error::invalid_data("the geometry blob starts with " + hex_of(blob) +
                                             ": neither the \"GP\" magic nor a WKB byte order"));
    return read_wkb(blob);
  }
  if (blob.size() < 8)
    return kxbase::Err(Error::invalid_data("GeoPackage geometry blob of " + std::to_string(blob.size()) +
                                           " bytes is shorter than its header"));
  const uint8_t flags = blob[3];
  const uint8_t code = (flags >> 1) & 0x07;
  // An empty geometry keeps its kind from the WKB after the header (a point
  // as NaN x and y); a header with the empty flag and nothing readable after
  // it stays no geometry.
  if (flags & 0x10) {
    if (code > 4 || blob.size() <= kHeader[code]) return std::optional<kxvector::Geometry>();
    auto g = read_wkb(blob.subspan(kHeader[code]));
    if (!g.ok()) return std::optional<kxvector::Geometry>();
    return g;
  }
  if (code > 4)
    return kxbase::Err(Error::invalid_data("GeoPackage geometry blob has envelope code " + std::to_string(code) +
                                           " (0 to 4 are defined)"));
  if (blob.size() < kHeader[code])
    return kxbase::Err(Error::invalid_data("GeoPackage geometry blob of " + std::to_string(blob.size()) +
                                           " bytes is shorter than its header"));
  return read_wkb(blob.subspan(kHeader[code]));
}

Error blob_error(std::string_view layer, int64_t fid, const Error& e) {
  return with_text(e, "layer '" + std::string(layer) + "', feature " + std::to_string(fid) + ": " + e.text());
}

}  // namespace gorvex::drivers::gpkg
