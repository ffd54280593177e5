#include "raster_lib/formats/jpeg2000_core/reader/tile_parts.h"

#include <map>
#include <string>

#include "raster_lib/formats/jpeg2000_core/codestream/markers.h"
#include "raster_lib/formats/jpeg2000_core/types/big_endian.h"

namespace kxraster::formats::jpeg2000_core {

namespace {

Jp2Error invalid(uint64_t offset, std::string message) { return Jp2Error::invalid_codestream(offset, std::move(message)); }

std::string num(uint64_t v) { return std::to_string(v); }

// Tile-part counts saturate at 255 as TPsot does.
uint8_t next_index(uint8_t last) { return last == 255 ? 255 : static_cast<uint8_t>(last + 1); }

// The end of a tile-part whose Psot is 0: the next SOT or EOC, else the end.
uint64_t find_open_end(std::span<const uint8_t> cs, uint64_t from) {
  for (uint64_t p = from; p + 1 < cs.size(); ++p)
    if (cs[p] == 0xFF && (cs[p + 1] == 0x90 || cs[p + 1] == 0xD9)) return p;
  return cs.size();
}

}  // namespace

Jp2Result<std::vector<TilePartInfo>> GeoJp2::parse_tile_parts() const {
  const std::span<const uint8_t> cs(codestream);
  const uint64_t size = cs.size();
  std::map<uint16_t, uint8_t> last_index;     // tiles with a complete tile-part
  std::map<uint16_t, uint8_t> declared_count;  // first non-zero TNsot per tile
  std::vector<TilePartInfo> parts;

  uint64_t m = 0;
  while (m < size && size - m >= 2) {  // a segment length may jump past the end
    if (cs[m] != 0xFF) {
      ++m;
      continue;
    }
    const uint8_t code = cs[m + 1];
    if (code == 0x4F) {
      m += 2;
      continue;
    }
    if (code == 0xD9) break;
    if (code != 0x90) {
      if (size - m < 4) return kxbase::Err(invalid(m, "Truncated marker segment header"));
      const uint64_t length = load_be16(cs.data() + m + 2);
      if (length < 2) return kxbase::Err(invalid(m, "Invalid marker segment length: " + num(length)));
      m += 2 + length;
      continue;
    }

    // SOT at m.
    if (size - m < 12) return kxbase::Err(invalid(m, "Truncated SOT marker segment"));
    const uint64_t lsot = load_be16(cs.data() + m + 2);
    if (lsot < 10) return kxbase::Err(invalid(m, "Invalid SOT length: " + num(lsot)));
    if (m + 2 + lsot > size) return kxbase::Err(invalid(m, "SOT segment extends beyond codestream"));
    TilePartInfo part;
    part.tile_index = load_be16(cs.data() + m + 4);
    const uint64_t psot = load_be32(cs.data() + m + 6);
    part.tile_part_index = cs[m + 10];
    part.tile_part_count = cs[m + 11];
    const uint16_t tile = part.tile_index;
    const uint8_t tpsot = part.tile_part_index, tnsot = part.tile_part_count;

    if (auto seen = last_index.find(tile); seen != last_index.end()) {
      const uint8_t expected = next_index(seen->second);
      if (tpsot != expected)
        return kxbase::Err(invalid(m, "Invalid tile-part sequence for tile " + num(tile) + ": expected TPsot=" +
                                          num(expected) + ", got " + num(tpsot)));
    } else if (tpsot != 0) {
      return kxbase::Err(invalid(m, "Invalid first tile-part index for tile " + num(tile) +
                                        ": expected TPsot=0, got " + num(tpsot)));
    }
    if (tnsot != 0) {
      auto [it, fresh] = declared_count.emplace(tile, tnsot);
      if (!fresh && it->second != tnsot)
        return kxbase::Err(invalid(m, "Inconsistent TNsot for tile " + num(tile) + ": saw " + num(it->second) +
                                          " then " + num(tnsot)));
      if (tpsot >= tnsot)
        return kxbase::Err(invalid(m, "Invalid tile-part index for tile " + num(tile) + ": TPsot=" + num(tpsot) +
                                          " must be < TNsot=" + num(tnsot)));
    }

    const uint64_t header_start = m + 2 + lsot;
    uint64_t end = 0;
    if (psot != 0) {
      end = m + psot;
      if (end > size) return kxbase::Err(invalid(m, "SOT Psot extends beyond codestream"));
    } else {
      end = find_open_end(cs, header_start);
    }

    // The tile-part header, up to SOD.
    bool found_sod = false;
    uint64_t p = header_start;
    while (p < end) {
      if (cs[p] != 0xFF) {
        ++p;
        continue;
      }
      if (p + 1 < size && cs[p + 1] == 0x93) {
        if (p + 2 > end) return kxbase::Err(invalid(p, "Invalid SOD position in tile-part"));
        part.data_start = p + 2;
        part.data_end = end;
        found_sod = true;
        break;
      }
      if (end - p < 4) return kxbase::Err(invalid(p, "Truncated tile-part header marker segment"));
      const uint16_t mk = static_cast<uint16_t>(0xFF00 | cs[p + 1]);
      const uint64_t length = load_be16(cs.data() + p + 2);
      if (length < 2) return kxbase::Err(invalid(p, "Invalid tile-part marker segment length: " + num(length)));
      if (p + 2 + length > end)
        return kxbase::Err(invalid(p, "Tile-part header marker segment extends beyond tile-part"));
      const std::span<const uint8_t> body = cs.subspan(p + 4, length - 2);
      switch (mk) {
        case marker::kPpm:
        case marker::kPpt: part.has_packed_packet_headers = true; break;
        case marker::kCod: {
          KX_ASSIGN_OR_RETURN(Cod c, Cod::parse(body));
          part.cod_override = std::move(c);
          break;
        }
        case marker::kPoc: {
          part.has_poc = true;
          // A broken POC only marks the tile-part; the decoders refuse POC
          // streams by the flag.
          if (auto poc = Poc::parse(body, components); poc.ok()) part.poc_override = std::move(*poc);
          break;
        }
        default: break;
      }
      p += 2 + length;
    }
    if (!found_sod) return kxbase::Err(invalid(m, "Tile-part for tile " + num(tile) + " missing SOD marker"));
    last_index[tile] = tpsot;
    parts.push_back(std::move(part));
    m = end;
  }

  for (const auto& [tile, count] : declared_count) {
    const auto seen = last_index.find(tile);
    const uint8_t saw = seen == last_index.end() ? 0 : next_index(seen->second);
    if (saw != count)
      return kxbase::Err(invalid(0, "Incomplete tile-part sequence for tile " + num(tile) + ": expected " + num(count) +
                                        " parts, saw " + num(saw)));
  }
  return parts;
}

}  // namespace kxraster::formats::jpeg2000_core
