#include "core/tiles/pmtiles_format.h"

#include <cstring>
#include <string>
#include <utility>

#include "base/byte_order.h"
#include "core/tiles/compression.h"

namespace gorvex::tiles::pmtiles {
namespace {

Error bad(std::string text) { return Error::invalid_data("PMTiles: " + std::move(text)); }

void put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put32(uint8_t* p, int32_t s) {
  const uint32_t v = static_cast<uint32_t>(s);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

Result<Header> parse_header(std::span<const uint8_t> b) {
  if (b.size() < kHeaderSize) return kxbase::Err(bad("truncated header"));
  if (std::memcmp(b.data(), "PMTiles", 7) != 0) return kxbase::Err(bad("not a PMTiles archive"));
  if (b[7] != 3) return kxbase::Err(bad("version " + std::to_string(b[7]) + " is not supported (only 3)"));
  const uint8_t* p = b.data();
  Header h;
  h.version = p[7];
  h.root_offset = kxbase::load_le<uint64_t>(p + 8);
  h.root_length = kxbase::load_le<uint64_t>(p + 16);
  h.metadata_offset = kxbase::load_le<uint64_t>(p + 24);
  h.metadata_length = kxbase::load_le<uint64_t>(p + 32);
  h.leaf_offset = kxbase::load_le<uint64_t>(p + 40);
  h.leaf_length = kxbase::load_le<uint64_t>(p + 48);
  h.data_offset = kxbase::load_le<uint64_t>(p + 56);
  h.data_length = kxbase::load_le<uint64_t>(p + 64);
  h.addressed_tiles = kxbase::load_le<uint64_t>(p + 72);
  h.tile_entries = kxbase::load_le<uint64_t>(p + 80);
  h.tile_contents = kxbase::load_le<uint64_t>(p + 88);
  h.clustered = p[96] == 1;
  h.internal_compression = p[97];
  h.tile_compression = p[98];
  h.tile_type = p[99];
  h.min_zoom = p[100];
  h.max_zoom = p[101];
  h.min_lon_e7 = kxbase::load_le<int32_t>(p + 102);
  h.min_lat_e7 = kxbase::load_le<int32_t>(p + 106);
  h.max_lon_e7 = kxbase::load_le<int32_t>(p + 110);
  h.max_lat_e7 = kxbase::load_le<int32_t>(p + 114);
  h.center_zoom = p[118];
  h.center_lon_e7 = kxbase::load_le<int32_t>(p + 119);
  h.center_lat_e7 = kxbase::load_le<int32_t>(p + 123);
  return h;
}

std::array<uint8_t, kHeaderSize> serialize_header(const Header& h) {
  std::array<uint8_t, kHeaderSize> out{};
  uint8_t* p = out.data();
  std::memcpy(p, "PMTiles", 7);
  p[7] = h.version;
  put64(p + 8, h.root_offset);
  put64(p + 16, h.root_length);
  put64(p + 24, h.metadata_offset);
  put64(p + 32, h.metadata_length);
  put64(p + 40, h.leaf_offset);
  put64(p + 48, h.leaf_length);
  put64(p + 56, h.data_offset);
  put64(p + 64, h.data_length);
  put64(p + 72, h.addressed_tiles);
  put64(p + 80, h.tile_entries);
  put64(p + 88, h.tile_contents);
  p[96] = h.clustered ? 1 : 0;
  p[97] = h.internal_compression;
  p[98] = h.tile_compression;
  p[99] = h.tile_type;
  p[100] = h.min_zoom;
  p[101] = h.max_zoom;
  put32(p + 102, h.min_lon_e7);
  put32(p + 106, h.min_lat_e7);
  put32(p + 110, h.max_lon_e7);
  put32(p + 114, h.max_lat_e7);
  p[118] = h.center_zoom;
  put32(p + 119, h.center_lon_e7);
  put32(p + 123, h.center_lat_e7);
  return out;
}

Result<uint64_t> read_uvarint(std::span<const uint8_t> bytes, size_t& pos) {
  uint64_t v = 0;
  for (int k = 0; k < 10; ++k) {
    if (pos >= bytes.size()) return kxbase::Err(bad("truncated varint"));
    const uint8_t b = bytes[pos++];
    if (k == 9 && b > 1) return kxbase::Err(bad("varint overflows"));
    v |= uint64_t(b & 0x7f) << (7 * k);
    if (!(b & 0x80)) return v;
  }
  // Ten bytes, the last with its high bit set: the tenth byte is > 1.
  return kxbase::Err(bad("varint overflows"));
}

void write_uvarint(std::vector<uint8_t>& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

Result<std::vector<Entry>> parse_directory(std::span<const uint8_t> bytes) {
  size_t pos = 0;
  KX_ASSIGN_OR_RETURN(const uint64_t n, read_uvarint(bytes, pos));
  // Every entry takes at least four bytes, so the count is bounded by the
  // directory's size before anything is allocated.
  if (n > bytes.size())
    return kxbase::Err(bad("a directory claims " + std::to_string(n) + " entries in " + std::to_string(bytes.size()) +
                           " bytes"));
  std::vector<Entry> entries(n);
  uint64_t id = 0;
  for (auto& e : entries) {
    KX_ASSIGN_OR_RETURN(const uint64_t delta, read_uvarint(bytes, pos));
    if (id + delta < id) return kxbase::Err(bad("tile id overflow"));
    id += delta;
    e.tile_id = id;
  }
  for (auto& e : entries) {
    KX_ASSIGN_OR_RETURN(const uint64_t v, read_uvarint(bytes, pos));
    e.run_length = static_cast<uint32_t>(v);
  }
  for (auto& e : entries) {
    KX_ASSIGN_OR_RETURN(const uint64_t v, read_uvarint(bytes, pos));
    e.length = static_cast<uint32_t>(v);
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    KX_ASSIGN_OR_RETURN(const uint64_t v, read_uvarint(bytes, pos));
    if (v == 0) {
      if (i == 0) return kxbase::Err(bad("the first directory entry has a relative offset"));
      entries[i].offset = entries[i - 1].offset + entries[i - 1].length;
    } else {
      entries[i].offset = v - 1;
    }
  }
  return entries;
}

std::vector<uint8_t> serialize_directory(std::span<const Entry> entries) {
  std::vector<uint8_t> out;
  out.reserve(entries.size() * 6 + 4);
  write_uvarint(out, entries.size());
  uint64_t last = 0;
  for (const auto& e : entries) {
    write_uvarint(out, e.tile_id - last);
    last = e.tile_id;
  }
  for (const auto& e : entries) write_uvarint(out, e.run_length);
  for (const auto& e : entries) write_uvarint(out, e.length);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0 && entries[i].offset == entries[i - 1].offset + entries[i - 1].length)
      write_uvarint(out, 0);
    else
      write_uvarint(out, entries[i].offset + 1);
  }
  return out;
}

std::optional<uint64_t> tile_id(uint8_t z, uint32_t x32, uint32_t y32) {
  if (z > 31) return std::nullopt;
  const uint64_t n = uint64_t(1) << z;
  if (x32 >= n || y32 >= n) return std::nullopt;
  if (z == 0) return 0;
  uint64_t x = x32, y = y32, d = 0;
  for (uint64_t s = n / 2; s > 0; s /= 2) {
    const uint64_t rx = (x & s) ? 1 : 0;
    const uint64_t ry = (y & s) ? 1 : 0;
    d += s * s * ((3 * rx) ^ ry);
    if (ry == 0) {
      if (rx == 1) {
        x = s - 1 - x;
        y = s - 1 - y;
      }
      std::swap(x, y);
    }
  }
  return zoom_base(z) + d;
}

TileKey tile_of_id(uint64_t id) {
  uint8_t z = 0;
  while (z < 31 && zoom_base(static_cast<uint8_t>(z + 1)) <= id) ++z;
  if (z == 0) return {};
  uint64_t t = id - zoom_base(z);
  const uint64_t n = uint64_t(1) << z;
  uint64_t x = 0, y = 0;
  for (uint64_t s = 1; s < n; s *= 2) {
    const uint64_t rx = 1 & (t / 2);
    const uint64_t ry = 1 & (t ^ rx);
    if (ry == 0) {
      if (rx == 1) {
        x = s - 1 - x;
        y = s - 1 - y;
      }
      std::swap(x, y);
    }
    x += s * rx;
    y += s * ry;
    t /= 4;
  }
  return TileKey{z, static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
}

Result<std::vector<uint8_t>> decompress(std::span<const uint8_t> bytes, uint8_t code, uint64_t cap) {
  switch (code) {
    case kUnknownCompression:
    case kNone:
      return std::vector<uint8_t>(bytes.begin(), bytes.end());
    case kGzip: {
      auto r = codec::gunzip(bytes, cap);
      if (!r.ok()) return kxbase::Err(bad("gzip: " + r.error()));
      return std::move(r).value();
    }
    case kBrotli:
      return kxbase::Err(Error::unsupported("PMTiles: brotli compression is not supported"));
    case kZstd: {
      auto r = codec::unzstd(bytes, cap);
      if (!r.ok()) return kxbase::Err(bad("zstd: " + r.error()));
      return std::move(r).value();
    }
    default:
      return kxbase::Err(bad("unknown compression " + std::to_string(code)));
  }
}

Result<std::vector<uint8_t>> compress(std::span<const uint8_t> bytes, uint8_t code) {
  if (code == kNone) return std::vector<uint8_t>(bytes.begin(), bytes.end());
  if (code == kGzip) {
    auto r = codec::gzip(bytes);
    if (!r.ok()) return kxbase::Err(Error(kxbase::IoError(kxbase::IoErrorKind::Other, "gzip: " + r.error())));
    return std::move(r).value();
  }
  return kxbase::Err(Error::unsupported("PMTiles: compression " + std::to_string(code) +
                                        " cannot be written (none and gzip can)"));
}

}  // namespace gorvex::tiles::pmtiles
