#include "core/tiles/archive.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/text.h"
#include "core/par.h"
#include "core/sqlite/read_lock.h"

namespace gorvex::tiles {
namespace {

bool sqlite_signature(std::span<const uint8_t> b) {
  return b.size() >= 16 && std::memcmp(b.data(), "SQLite format 3\0", 16) == 0;
}


// The numbers of a comma-separated list; pieces that are no number are
// skipped.
std::vector<double> number_list(std::string_view text) {
  std::vector<double> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view piece = kxbase::ascii_trim(text.substr(start, comma - start));
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    double v = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
    if (!piece.empty() && ec == std::errc() && end == piece.data() + piece.size()) out.push_back(v);
    start = comma + 1;
  }
  return out;
}

}  // namespace

std::optional<ArchiveKind> archive_kind(std::string_view name) {
  const std::string n = kxbase::ascii_lower(name.substr(0, name.find_first_of("?#")));
  if (n.ends_with(".pmtiles")) return ArchiveKind::PMTiles;
  if (n.ends_with(".mbtiles")) return ArchiveKind::MBTiles;
  return std::nullopt;
}

TileFormat sniff_format(std::span<const uint8_t> b) {
  if (b.size() >= 4 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G') return TileFormat::Png;
  if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xD8) return TileFormat::Jpeg;
  if (b.size() > 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WEBP", 4) == 0)
    return TileFormat::Webp;
  if (b.size() >= 2 && b[0] == 0x1F && b[1] == 0x8B) return TileFormat::Mvt;
  if (b.size() >= 1 && b[0] == 0x1A) return TileFormat::Mvt;
  return TileFormat::Unknown;
}

Result<TileArchive> TileArchive::from_bytes(std::vector<uint8_t> bytes) {
  TileArchive a;
  if (sqlite_signature(bytes)) {
    KX_ASSIGN_OR_RETURN(MbTiles mb, MbTiles::from_bytes(std::move(bytes)));
    a.mb_ = std::make_unique<MbTiles>(std::move(mb));
    return a;
  }
  KX_ASSIGN_OR_RETURN(pmtiles::Reader r, pmtiles::Reader::open(Source::memory(std::move(bytes))));
  a.pm_ = std::make_unique<pmtiles::Reader>(std::move(r));
  return a;
}

Result<TileArchive> TileArchive::open(std::string_view path) {
  const vfs::Location loc = vfs::Location::parse(path);
  if (const auto* local = loc.local()) {
    struct stat st;
    if (::stat(local->path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
      return kxbase::Err(Error::not_found("'" + std::string(path) + "' does not exist"));
  }
  std::optional<ArchiveKind> kind = archive_kind(loc.file_name());
  if (!kind) kind = archive_kind(path);
  auto read_mbtiles = [&]() -> Result<TileArchive> {
    // The file is read whole; a downloaded or extracted copy is deleted
    // before we return.
    KX_ASSIGN_OR_RETURN(vfs::LocalPath copy, vfs::resolve_location(vfs::Location::parse(path)));
    // Inside one read transaction: a commit of another program beside the
    // read is wholly in the bytes or wholly not.
    KX_ASSIGN_OR_RETURN(std::vector<uint8_t> bytes, sqlite::read_database_whole(copy.path));
    TileArchive a;
    KX_ASSIGN_OR_RETURN(MbTiles mb, MbTiles::from_bytes(std::move(bytes)));
    a.mb_ = std::make_unique<MbTiles>(std::move(mb));
    return a;
  };
  if (kind == ArchiveKind::MBTiles) return read_mbtiles();
  KX_ASSIGN_OR_RETURN(auto opened, Source::open(path));
  auto& [source, local] = opened;
  KX_ASSIGN_OR_RETURN(std::vector<uint8_t> head, source.read_at(0, std::min<uint64_t>(16, source.length())));
  if (sqlite_signature(head)) {
    // An MBTiles file under another name is still read as MBTiles.
    local.reset();
    return read_mbtiles();
  }
  KX_ASSIGN_OR_RETURN(pmtiles::Reader r, pmtiles::Reader::open(std::move(source)));
  TileArchive a;
  a.pm_ = std::make_unique<pmtiles::Reader>(std::move(r));
  a.local_ = std::move(local);
  return a;
}

Result<std::optional<std::vector<uint8_t>>> TileArchive::tile(uint8_t z, uint32_t x, uint32_t y) {
  if (pm_) return pm_->tile(z, x, y);
  const std::vector<uint8_t>* t = mb_->tile(TileId{z, x, y});
  if (!t) return std::optional<std::vector<uint8_t>>();
  return std::optional<std::vector<uint8_t>>(*t);
}

Result<std::vector<std::optional<std::vector<uint8_t>>>> TileArchive::tiles(std::span<const TileId> keys) {
  if (pm_) {
    std::vector<pmtiles::TileKey> k(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) k[i] = pmtiles::TileKey{keys[i].z, keys[i].x, keys[i].y};
    return pm_->tiles(k);
  }
  std::vector<std::optional<std::vector<uint8_t>>> out(keys.size());
  for (size_t i = 0; i < keys.size(); ++i)
    if (const std::vector<uint8_t>* t = mb_->tile(keys[i])) out[i] = *t;
  return out;
}

Result<std::vector<std::pair<uint32_t, uint32_t>>> TileArchive::tiles_at_zoom(uint8_t z, uint64_t limit) {
  if (pm_) return pm_->tiles_at_zoom(z, limit);
  auto all = mb_->tiles_at_zoom(z);
  if (all.size() > limit) all.resize(limit);
  return all;
}

Json TileArchive::json() const {
  if (pm_) {
    const Json& m = pm_->metadata();
    if (m.is_object() && !m.contains("vector_layers")) {
      auto it = m.find("json");
      if (it != m.end() && it->is_string()) {
        JsonParse parsed = parse_json(it->get_ref<const std::string&>());
        if (parsed.value) return std::move(*parsed.value);
      }
    }
    return m;
  }
  for (const auto& [k, v] : mb_->metadata())
    if (k == "json") {
      JsonParse parsed = parse_json(v);
      return parsed.value ? std::move(*parsed.value) : Json();
    }
  return Json();
}

std::vector<std::pair<std::string, std::string>> TileArchive::metadata() const {
  if (mb_) return mb_->metadata();
  std::vector<std::pair<std::string, std::string>> out;
  const Json& m = pm_->metadata();
  if (!m.is_object()) return out;
  for (auto it = m.begin(); it != m.end(); ++it)
    out.emplace_back(it.key(), it->is_string() ? it->get_ref<const std::string&>() : compact_json(*it));
  return out;
}

std::optional<std::array<double, 4>> TileArchive::bounds() const {
  if (pm_) {
    const auto& h = pm_->header();
    return std::array<double, 4>{h.min_lon_e7 / 1e7, h.min_lat_e7 / 1e7, h.max_lon_e7 / 1e7, h.max_lat_e7 / 1e7};
  }
  for (const auto& [k, v] : mb_->metadata()) {
    if (k != "bounds") continue;
    const std::vector<double> n = number_list(v);
    if (n.size() != 4) return std::nullopt;
    const double w = n[0], s = n[1], e = n[2], north = n[3];
    if (std::fabs(w) <= 180 && std::fabs(e) <= 180 && std::fabs(s) < 89.99 && std::fabs(north) < 89.99 && s <= north &&
        w <= e)
      return std::array<double, 4>{w, s, e, north};
    return std::nullopt;
  }
  return std::nullopt;
}

bool TileArchive::holds_mlt() const { return pm_ && pm_->header().tile_type == pmtiles::kMlt; }

TileFormat TileArchive::format() const {
  if (pm_) {
    switch (pm_->header().tile_type) {
      case pmtiles::kMvt: return TileFormat::Mvt;
      case pmtiles::kPng: return TileFormat::Png;
      case pmtiles::kJpeg: return TileFormat::Jpeg;
      case pmtiles::kWebp: return TileFormat::Webp;
      case pmtiles::kAvif: return TileFormat::Avif;
      default: return TileFormat::Unknown;
    }
  }
  for (const auto& [k, v] : mb_->metadata()) {
    if (k != "format") continue;
    const std::string f = kxbase::ascii_lower(kxbase::ascii_trim(v));
    if (f == "pbf" || f == "mvt") return TileFormat::Mvt;
    if (f == "png") return TileFormat::Png;
    if (f == "jpg" || f == "jpeg") return TileFormat::Jpeg;
    if (f == "webp") return TileFormat::Webp;
    if (f == "avif") return TileFormat::Avif;
    break;
  }
  const auto range = mb_->zoom_range();
  if (!range) return TileFormat::Unknown;
  const std::vector<uint8_t>* t = mb_->any_tile(range->second);
  if (!t) return TileFormat::Unknown;
  return sniff_format(*t);
}

std::optional<std::pair<uint8_t, uint8_t>> TileArchive::zoom_range() const {
  if (pm_) return std::make_pair(pm_->header().min_zoom, pm_->header().max_zoom);
  return mb_->zoom_range();
}

}  // namespace gorvex::tiles
