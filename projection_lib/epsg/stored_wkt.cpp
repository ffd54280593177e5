// Lookups over the embedded text file and the text route of the registry.
//
// File layout (little-endian, see tools/gen_epsg_wkt.py): "KXWKT001", u32
// legacy count, u32 generated count, then one 12-byte entry per text (u32
// code, u32 offset into the text area, u16 length, u16 zero), legacy entries
// first, each store sorted by code, then the text area. The layout is checked
// once; a file that does not hold together gives empty stores rather than
// reads outside it.
#include "projection_lib/epsg/stored_wkt.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "projection_lib/crs.h"
#include "projection_lib/wkt/wkt_builder.h"
#include "projection_lib/wkt/wkt_parser.h"

extern "C" const unsigned char kx_epsg_wkt_begin[];
extern "C" const unsigned char kx_epsg_wkt_end[];

namespace kxprojection::epsg {

namespace {

constexpr uint32_t kLegacyFirst = 2391;
constexpr uint32_t kLegacySlots = 1795;
constexpr size_t kHeader = 16;
constexpr size_t kEntry = 12;

uint32_t read_u32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct Text {
  uint32_t offset = 0;
  uint16_t length = 0;
};

struct Stores {
  std::vector<uint32_t> legacy_codes, generated_codes;
  // One entry per legacy slot; length 0 marks an empty slot.
  std::vector<Text> legacy_slots;
  std::vector<Text> generated;  // parallel to generated_codes
  std::string_view area;

  Stores() {
    const std::span<const unsigned char> blob = stored_wkt_blob();
    if (blob.size() < kHeader || std::memcmp(blob.data(), "KXWKT001", 8) != 0) return;
    const uint64_t nl = read_u32(blob.data() + 8), ng = read_u32(blob.data() + 12);
    const uint64_t index_end = kHeader + (nl + ng) * kEntry;
    if (index_end > blob.size()) return;
    area = std::string_view(reinterpret_cast<const char*>(blob.data()) + index_end,
                            blob.size() - index_end);
    std::vector<uint32_t> lc, gc;
    std::vector<Text> slots(kLegacySlots), gen;
    for (uint64_t i = 0; i < nl + ng; ++i) {
      const unsigned char* e = blob.data() + kHeader + i * kEntry;
      const uint32_t code = read_u32(e);
      const Text t{read_u32(e + 4), static_cast<uint16_t>(e[8] | e[9] << 8)};
      if (t.length == 0 || uint64_t(t.offset) + t.length > area.size()) return;
      if (i < nl) {
        if (code - kLegacyFirst >= kLegacySlots || (!lc.empty() && code <= lc.back())) return;
        slots[code - kLegacyFirst] = t;
        lc.push_back(code);
      } else {
        if (!gc.empty() && code <= gc.back()) return;
        gen.push_back(t);
        gc.push_back(code);
      }
    }
    legacy_codes = std::move(lc);
    generated_codes = std::move(gc);
    legacy_slots = std::move(slots);
    generated = std::move(gen);
  }
};

const Stores& stores() {
  static const Stores s;
  return s;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  size_t pos = 0;
  for (size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(text, pos, hit - pos);
    out.append(to);
  }
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

}  // namespace

std::span<const unsigned char> stored_wkt_blob() {
  return {kx_epsg_wkt_begin, static_cast<size_t>(kx_epsg_wkt_end - kx_epsg_wkt_begin)};
}

std::span<const uint32_t> legacy_wkt_codes() { return stores().legacy_codes; }
std::span<const uint32_t> generated_wkt_codes() { return stores().generated_codes; }

std::optional<std::string_view> legacy_parity_wkt(uint32_t code) {
  const uint32_t slot = code - kLegacyFirst;  // codes below 2391 wrap to large slots
  const Stores& s = stores();
  if (slot >= kLegacySlots || s.legacy_slots.empty()) return std::nullopt;
  const Text t = s.legacy_slots[slot];
  if (t.length == 0) return std::nullopt;
  return s.area.substr(t.offset, t.length);
}

std::optional<std::string_view> generated_epsg_wkt(uint32_t code) {
  const Stores& s = stores();
  const auto it = std::lower_bound(s.generated_codes.begin(), s.generated_codes.end(), code);
  if (it == s.generated_codes.end() || *it != code) return std::nullopt;
  const Text t = s.generated[static_cast<size_t>(it - s.generated_codes.begin())];
  return s.area.substr(t.offset, t.length);
}

std::string prepare_stored_wkt(std::string_view stored) {
  std::string text(stored);
  replace_all(text, "\\\"", "\"");
  replace_all(text, "Gauss_Kruger", "Transverse_Mercator");
  replace_all(text, "Double_Stereographic", "Stereographic");
  return text;
}

ProjResult<Crs> crs_from_stored_wkt(std::string_view stored) {
  // Parsed and built directly: the WKT entry point would send a text with an
  // EPSG authority back into the registry. The builder does not read the
  // authority element.
  // ESRI's Double_Stereographic is the oblique (double) stereographic of
  // EPSG method 9809, which the reader knows by that name; read as the
  // plain stereographic the prepared text names, the grids of the code
  // land hundreds of metres away and are written so.
  std::string text(stored);
  for (size_t at; (at = text.find("\"Double_Stereographic")) != std::string::npos;)
    text.replace(at + 1, 20, "Oblique_Stereographic");
  const std::string prepared = prepare_stored_wkt(text);
  WktParser parser(prepared);
  KX_ASSIGN_OR_RETURN(const WktNode root, parser.parse());
  return wkt::build_crs_from_node(root);
}

}  // namespace kxprojection::epsg
