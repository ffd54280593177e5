#include "core/geotiff/tag_scan.h"

#include <bit>
#include <cstring>
#include <unordered_set>

#include "base/bytes.h"
#include "core/geotiff/gdal_tags.h"
#include "core/geotiff/geokeys.h"
#include "core/geotiff/windowed_reader.h"

namespace gorvex::geotiff {

namespace {

constexpr uint64_t kMaxEntries = 4096;
constexpr uint64_t kMaxPayload = 16u << 20;  // 16 MiB
constexpr size_t kMaxDirectories = 1024;

struct Reader {
  const ByteSource& src;
  bool le;
  bool big;

  template <class T>
  T get(const uint8_t* p) const {
    T v;
    std::memcpy(&v, p, sizeof v);
    if (le != (std::endian::native == std::endian::little)) v = byte_swap(v);
    return v;
  }
  bool read(uint64_t off, uint8_t* out, size_t n) const { return src.read_exact_at(off, std::span<uint8_t>(out, n)).ok(); }
  size_t entry_size() const { return big ? 20 : 12; }
  size_t count_size() const { return big ? 8 : 2; }

  // Entry count and the bytes of its first min(count, 4096) entries.
  std::optional<std::pair<uint64_t, std::vector<uint8_t>>> directory(uint64_t off) const {
    uint8_t buf[8];
    if (!read(off, buf, count_size())) return std::nullopt;
    const uint64_t n = big ? get<uint64_t>(buf) : get<uint16_t>(buf);
    const uint64_t take = std::min(n, kMaxEntries);
    std::vector<uint8_t> table(static_cast<size_t>(take * entry_size()));
    if (!read(off + count_size(), table.data(), table.size())) return std::nullopt;
    return std::make_pair(n, std::move(table));
  }
  uint64_t next_offset_pos(uint64_t off, uint64_t n) const { return off + count_size() + n * entry_size(); }
};

using Value = std::variant<std::vector<uint16_t>, std::vector<double>, std::string>;

std::string decode_ascii(const uint8_t* p, size_t n) {
  // UTF-8 with invalid sequences replaced by U+FFFD.
  std::string out;
  out.reserve(n);
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) ok = (p[i + k] & 0xC0) == 0x80;
    if (ok && len == 2) ok = c >= 0xC2;
    if (ok && len == 3) {
      const unsigned c1 = p[i + 1];
      ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
    }
    if (ok && len == 4) {
      const unsigned c1 = p[i + 1];
      ok = c <= 0xF4 && !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
    }
    if (ok) {
      out.append(reinterpret_cast<const char*>(p + i), len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  while (!out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

}  // namespace

Result<uint64_t> read_offset(const ByteSource& source, uint64_t offset, bool bigtiff, bool little_endian) {
  uint8_t buf[8];
  const size_t n = bigtiff ? 8 : 4;
  KX_RETURN_IF_ERROR(source.read_exact_at(offset, std::span<uint8_t>(buf, n)));
  Reader rd{source, little_endian, bigtiff};
  return bigtiff ? rd.get<uint64_t>(buf) : uint64_t{rd.get<uint32_t>(buf)};
}

std::optional<GeoTags> read_geo_tags_from(const ByteSource& source) {
  uint8_t h[16];
  if (!source.read_exact_at(0, std::span<uint8_t>(h, 8)).ok()) return std::nullopt;
  bool le;
  if (h[0] == 'I' && h[1] == 'I') le = true;
  else if (h[0] == 'M' && h[1] == 'M') le = false;
  else return std::nullopt;
  Reader rd{source, le, false};
  const uint16_t version = rd.get<uint16_t>(h + 2);
  uint64_t first;
  if (version == 42) {
    first = rd.get<uint32_t>(h + 4);
  } else if (version == 43) {
    if (!source.read_exact_at(8, std::span<uint8_t>(h + 8, 8)).ok()) return std::nullopt;
    rd.big = true;
    first = rd.get<uint64_t>(h + 8);
  } else {
    return std::nullopt;
  }

  auto dir = rd.directory(first);
  if (!dir) return std::nullopt;
  const auto& [count, table] = *dir;
  const size_t es = rd.entry_size();
  const size_t cap = rd.big ? 8 : 4;
  std::optional<uint64_t> first_palette;
  std::vector<std::pair<uint16_t, Value>> kept;
  for (size_t i = 0; i < table.size() / es; ++i) {
    const uint8_t* e = table.data() + i * es;
    const uint16_t tag = rd.get<uint16_t>(e);
    const uint16_t type = rd.get<uint16_t>(e + 2);
    const uint64_t cnt = rd.big ? rd.get<uint64_t>(e + 4) : rd.get<uint32_t>(e + 4);
    const uint8_t* field = e + (rd.big ? 12 : 8);
    const uint64_t field_off = first + rd.count_size() + i * es + (rd.big ? 12 : 8);
    if (tag == 262 && type == 3 && rd.get<uint16_t>(field) == 3) first_palette = field_off;
    switch (tag) {
      case 338: case 33550: case 33922: case 34264: case 34735: case 34736: case 34737: case 42112: case 42113: break;
      default: continue;
    }
    const size_t el = type == 2 ? 1 : type == 3 ? 2 : type == 12 ? 8 : 0;
    if (el == 0) continue;
    if (cnt > UINT64_MAX / el) return std::nullopt;
    const uint64_t size = cnt * el;
    if (size > kMaxPayload) continue;
    std::vector<uint8_t> payload(static_cast<size_t>(size));
    if (size <= cap) {
      kxbase::copy_bytes(payload.data(), field, static_cast<size_t>(size));
    } else {
      const uint64_t off = rd.big ? rd.get<uint64_t>(field) : rd.get<uint32_t>(field);
      if (!rd.read(off, payload.data(), payload.size())) return std::nullopt;
    }
    if (type == 2 && tag == 34737) {
      // The GeoKeys cut their texts out of this block at byte offsets: it
      // stays as stored, and each key decodes its own piece. Replacing an
      // invalid byte here by the three of U+FFFD would shift every later key.
      kept.emplace_back(tag, std::string(reinterpret_cast<const char*>(payload.data()), payload.size()));
    } else if (type == 2) {
      kept.emplace_back(tag, decode_ascii(payload.data(), payload.size()));
    } else if (type == 3) {
      std::vector<uint16_t> v(static_cast<size_t>(cnt));
      for (size_t k = 0; k < v.size(); ++k) v[k] = rd.get<uint16_t>(payload.data() + 2 * k);
      kept.emplace_back(tag, std::move(v));
    } else {
      std::vector<double> v(static_cast<size_t>(cnt));
      for (size_t k = 0; k < v.size(); ++k) {
        const uint64_t bits = rd.get<uint64_t>(payload.data() + 8 * k);
        std::memcpy(&v[k], &bits, 8);
      }
      kept.emplace_back(tag, std::move(v));
    }
  }

  // Palette images further down the chain.
  std::vector<uint64_t> walk;
  {
    std::vector<uint64_t> visited{first};
    auto next = read_offset(source, rd.next_offset_pos(first, count), rd.big, le);
    uint64_t off = next.ok() ? *next : 0;
    while (next.ok() && off != 0 && visited.size() < kMaxDirectories &&
           std::find(visited.begin(), visited.end(), off) == visited.end()) {
      visited.push_back(off);
      auto d = rd.directory(off);
      if (!d) break;
      for (size_t i = 0; i < d->second.size() / es; ++i) {
        const uint8_t* e = d->second.data() + i * es;
        const uint8_t* field = e + (rd.big ? 12 : 8);
        if (rd.get<uint16_t>(e) == 262 && rd.get<uint16_t>(e + 2) == 3 && rd.get<uint16_t>(field) == 3)
          walk.push_back(off + rd.count_size() + i * es + (rd.big ? 12 : 8));
      }
      next = read_offset(source, rd.next_offset_pos(off, d->first), rd.big, le);
      if (!next.ok()) break;
      off = *next;
    }
  }

  GeoTags tags;
  tags.little_endian = le;
  if (first_palette) tags.palette_offsets.push_back(*first_palette);
  tags.palette_offsets.insert(tags.palette_offsets.end(), walk.begin(), walk.end());

  auto find_doubles = [&](uint16_t tag) -> const std::vector<double>* {
    for (const auto& [t, v] : kept)
      if (t == tag)
        if (auto* d = std::get_if<std::vector<double>>(&v)) return d;
    return nullptr;
  };
  auto find_text = [&](uint16_t tag) -> const std::string* {
    for (const auto& [t, v] : kept)
      if (t == tag)
        if (auto* s = std::get_if<std::string>(&v)) return s;
    return nullptr;
  };
  auto find_shorts = [&](uint16_t tag) -> const std::vector<uint16_t>* {
    for (const auto& [t, v] : kept)
      if (t == tag)
        if (auto* s = std::get_if<std::vector<uint16_t>>(&v)) return s;
    return nullptr;
  };

  const auto* mt = find_doubles(34264);
  const auto* scale = find_doubles(33550);
  const auto* tie = find_doubles(33922);
  if (mt && mt->size() >= 8) {
    const auto& m = *mt;
    tags.geo_transform = std::array<double, 6>{m[3], m[0], m[1], m[7], m[4], m[5]};
  } else if (scale && scale->size() >= 2 && tie && tie->size() >= 6) {
    const double sx = (*scale)[0], sy = (*scale)[1];
    const auto& t = *tie;
    tags.geo_transform = std::array<double, 6>{t[3] - t[0] * sx, sx, 0, t[4] + t[1] * sy, 0, -sy};
  } else if (tie && tie->size() >= 6) {
    tags.gcps.assign(tie->begin(), tie->begin() + static_cast<ptrdiff_t>(tie->size() / 6 * 6));
  }
  if (const auto* nd = find_text(42113)) {
    std::string_view s = *nd;
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    tags.nodata = parse_nodata(s);
  }
  if (const auto* md = find_text(42112)) {
    tags.metadata = gtiff_write::parse_gdal_metadata(*md);
    tags.gdal_metadata = *md;
  }
  if (const auto* extra = find_shorts(338)) tags.extra_samples = *extra;
  if (const auto* keys = find_shorts(34735)) {
    std::optional<std::vector<double>> doubles;
    if (const auto* d = find_doubles(34736)) doubles = *d;
    std::optional<std::string> ascii;
    if (const auto* a = find_text(34737)) ascii = *a;
    apply_geokeys(tags, *keys, doubles, ascii);
  }
  return tags;
}

PatchedReader::PatchedReader(std::shared_ptr<const ByteSource> inner, const GeoTags& tags)
    : inner_(std::move(inner)) {
  const std::array<uint8_t, 2> one = tags.little_endian ? std::array<uint8_t, 2>{1, 0} : std::array<uint8_t, 2>{0, 1};
  for (uint64_t off : tags.palette_offsets) patches_.emplace_back(off, one);
}

Result<size_t> PatchedReader::read_at(uint64_t offset, std::span<uint8_t> out) const {
  auto r = inner_->read_at(offset, out);
  if (!r.ok()) return r;
  const uint64_t got = *r;
  for (const auto& [o, b] : patches_) {
    if (o >= offset && o < offset + got) out[o - offset] = b[0];
    if (o + 1 >= offset && o + 1 < offset + got) out[o + 1 - offset] = b[1];
  }
  return r;
}

std::optional<std::span<const uint8_t>> PatchedReader::view(uint64_t offset, uint64_t length) const {
  for (const auto& patch : patches_)
    if (patch.first + 1 >= offset && patch.first < offset + length) return std::nullopt;
  return inner_->view(offset, length);
}

Result<TiffDecoder> open_decoder(const std::string& path, const GeoTags& tags) {
  auto file = file_source(path);
  if (!file.ok()) return kxbase::Err(std::move(file).error());
  return open_decoder(std::move(file).value(), path, tags);
}

Result<TiffDecoder> open_decoder(std::shared_ptr<const ByteSource> file, const std::string& path,
                                 const GeoTags& tags) {
  auto dec = TiffDecoder::open(std::make_unique<PatchedReader>(std::move(file), tags));
  if (!dec.ok()) return kxbase::Err(tiff_err(dec.error(), path + ": "));
  return std::move(dec).value();
}

}  // namespace gorvex::geotiff
