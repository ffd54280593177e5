// Layout of one tile for the standard packet decoder: tile and
// tile-component rectangles, resolution sizes, the subband list with its
// code-block grids, the precincts of every component and resolution with the
// code-blocks each precinct covers, and the packet order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/codestream/cod.h"
#include "raster_lib/formats/jpeg2000_core/codestream/siz.h"

namespace kxraster::formats::jpeg2000_core {

// One subband of the tile (index 0: the lowest LL; then HL, LH, HH of each
// resolution 1 ... NL, indices 3r-2, 3r-1, 3r).
struct SubbandDesc {
  uint64_t y_offset = 0, x_offset = 0;           // placement in the tile's coefficient plane
  uint64_t place_width = 0, place_height = 0;
  uint64_t band_y0 = 0, band_x0 = 0;             // the band in its own coordinates
  uint64_t band_width = 0, band_height = 0;
  uint64_t index = 0;
  uint64_t cb_width = 0, cb_height = 0;          // code-block size of the band's resolution
  uint64_t grid_x0 = 0, grid_y0 = 0, grid_x1 = 0, grid_y1 = 0;  // band rounded out to code-blocks
  uint64_t cb_columns = 0, cb_rows = 0;          // 0 x 0 when the band is empty
  uint8_t resolution = 0;
  // 0 LL, 1 HL, 2 LH, 3 HH.
  uint8_t orientation() const { return index == 0 ? 0 : static_cast<uint8_t>((index - 1) % 3 + 1); }
};

// The code-blocks of one subband that one precinct covers (ends exclusive).
struct PrecinctSubbandTopology {
  uint64_t first_column = 0, first_row = 0, end_column = 0, end_row = 0;
  uint64_t columns = 1, rows = 1;  // the precinct's tag-tree leaf grid
};

struct PrecinctPositionEntry {
  uint64_t r = 0, c = 0, p = 0, py = 0, px = 0;
  uint64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // in the subband coordinates of resolution r
  uint64_t ref_y = 0, ref_x = 0;            // position on the reference grid, for ordering
  // Per subband of the resolution (one for r = 0, three otherwise); empty
  // when the precinct covers no code-block of it.
  std::array<std::optional<PrecinctSubbandTopology>, 3> topology;
};

struct Packet {
  uint64_t layer = 0, r = 0, c = 0, p = 0, py = 0, px = 0;
};

// The precinct-order switches of the environment.
struct PrecinctOrderSwitches {
  bool component_first = false;  // Pcrl sorts by component first
  bool x_major = false;          // sorted orders compare x before y
};

struct TileGrid {
  uint64_t width = 0, height = 0;      // the image (Xsiz - XOsiz, Ysiz - YOsiz)
  uint64_t tiles_x = 0, tiles_y = 0;
};

// The tile grid; nothing when XTsiz or YTsiz is 0.
std::optional<TileGrid> tile_grid(const Siz& siz);

struct TileLayout {
  uint64_t tx = 0, ty = 0;
  uint64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0, tw = 0, th = 0;  // tile rectangle (clipped to the image)
  uint64_t tcx0 = 0, tcy0 = 0, tcx1 = 0, tcy1 = 0;          // of the decoded component
  uint8_t levels = 0;                                       // NL
  uint64_t layers = 1;                                      // max(COD layers, 1)
  uint64_t components = 1;                                  // max(component count, 1)
  std::vector<uint64_t> rw, rh;                             // resolution sizes, index = level 0 ... NL
  std::vector<SubbandDesc> subbands;                        // 3 NL + 1 entries
  // Precinct entries grouped by (c, r): entries[c * (NL + 1) + r], each in
  // precinct-index order (the creation order).
  std::vector<std::vector<PrecinctPositionEntry>> entries;
  // Every packet of the tile in progression order.
  std::vector<Packet> packets;

  const PrecinctPositionEntry* entry(uint64_t c, uint64_t r, uint64_t p) const {
    if (c >= components || r > levels) return nullptr;
    const auto& g = entries[c * (uint64_t{levels} + 1) + r];
    return p < g.size() ? &g[p] : nullptr;
  }
  // The topology of (c, r, p) for subband index s of resolution r.
  const PrecinctSubbandTopology* topology(uint64_t c, uint64_t r, uint64_t p, uint64_t s) const {
    const PrecinctPositionEntry* e = entry(c, r, p);
    if (!e) return nullptr;
    const uint64_t slot = r == 0 ? 0 : s - (3 * r - 2);
    if (slot > 2 || !e->topology[slot]) return nullptr;
    return &*e->topology[slot];
  }
};

// Precincts a tile would have over all components and resolutions, computed
// without allocating (to check a stream against limits first).
uint64_t count_tile_precincts(const Siz& siz, const Cod& cod, uint64_t components, uint64_t tx, uint64_t ty);

// Lays out tile (tx, ty) for decoding component `component`.
TileLayout layout_tile(const Siz& siz, const Cod& cod, uint64_t components, uint64_t component, uint64_t tx,
                       uint64_t ty, PrecinctOrderSwitches order);

// The probe diagnostics of the mapping stage: when (c, r, p) equal the probe,
// an empty precinct/subband intersection is reported on standard error.
struct TopologyProbe {
  uint64_t c = 0, r = 0, p = 0;
};
TileLayout layout_tile(const Siz& siz, const Cod& cod, uint64_t components, uint64_t component, uint64_t tx,
                       uint64_t ty, PrecinctOrderSwitches order, const std::optional<TopologyProbe>& probe);

}  // namespace kxraster::formats::jpeg2000_core
