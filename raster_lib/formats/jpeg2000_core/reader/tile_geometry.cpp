#include "raster_lib/formats/jpeg2000_core/reader/tile_geometry.h"

#include <algorithm>
#include <cstdio>

#include "raster_lib/formats/jpeg2000_core/reader/progression.h"

namespace kxraster::formats::jpeg2000_core {

namespace {

// ceil(a / 2^s) and floor(a / 2^s) for any shift.
uint64_t ceil_shift(uint64_t a, uint64_t s) {
  if (s >= 64) return a > 0 ? 1 : 0;
  return (a >> s) + ((a & ((uint64_t{1} << s) - 1)) != 0 ? 1 : 0);
}
uint64_t floor_shift(uint64_t a, uint64_t s) { return s >= 64 ? 0 : a >> s; }
uint64_t ceil_div(uint64_t a, uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }
uint64_t sub0(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

struct Exponents {
  uint64_t ppx, ppy;
};

Exponents precinct_exponents(const Cod& cod, uint64_t r) {
  // A resolution beyond the listed bytes (or no list at all) takes the
  // standard's default of 2^15.
  const uint8_t b = r < cod.precincts.size() ? cod.precincts[r] : 0xFF;
  return {uint64_t(b & 0x0F), uint64_t(b >> 4)};
}

uint64_t sub1(uint64_t e) { return e == 0 ? 0 : e - 1; }

struct ComponentRect {
  uint64_t xr, yr, tcx0, tcy0, tcx1, tcy1;
};

ComponentRect component_rect(const Siz& siz, uint64_t c, uint64_t x0, uint64_t y0, uint64_t x1, uint64_t y1) {
  uint64_t xr = 1, yr = 1;
  if (c < siz.components.size()) {
    xr = siz.components[c].xrsiz ? siz.components[c].xrsiz : 1;
    yr = siz.components[c].yrsiz ? siz.components[c].yrsiz : 1;
  }
  return {xr, yr, ceil_div(x0, xr), ceil_div(y0, yr), ceil_div(x1, xr), ceil_div(y1, yr)};
}

struct TileRect {
  uint64_t x0, y0, x1, y1;
};

TileRect tile_rect(const Siz& siz, uint64_t tx, uint64_t ty) {
  const uint64_t w = sub0(siz.xsiz, siz.xosiz), h = sub0(siz.ysiz, siz.yosiz);
  TileRect t;
  t.x0 = uint64_t{siz.xtosiz} + tx * siz.xtsiz;
  t.y0 = uint64_t{siz.ytosiz} + ty * siz.ytsiz;
  t.x1 = std::max(t.x0, std::min(w, t.x0 + siz.xtsiz));
  t.y1 = std::max(t.y0, std::min(h, t.y0 + siz.ytsiz));
  return t;
}

// Precincts across and down of (component rect, resolution r).
std::pair<uint64_t, uint64_t> precinct_counts(const ComponentRect& cr, const Cod& cod, uint64_t r) {
  const uint64_t s = uint64_t{cod.levels} - r;
  const Exponents e = precinct_exponents(cod, r);
  const uint64_t trx0 = ceil_shift(cr.tcx0, s), trx1 = ceil_shift(cr.tcx1, s);
  const uint64_t try0 = ceil_shift(cr.tcy0, s), try1 = ceil_shift(cr.tcy1, s);
  const uint64_t npx = trx0 != trx1 ? ceil_shift(trx1, e.ppx) - floor_shift(trx0, e.ppx) : 0;
  const uint64_t npy = try0 != try1 ? ceil_shift(try1, e.ppy) - floor_shift(try0, e.ppy) : 0;
  return {npx, npy};
}

// First precinct position on the reference grid along one axis, and the step.
uint64_t first_position(uint64_t t0, uint64_t tr0, uint64_t s, uint64_t step) {
  const uint64_t start = s >= 64 ? 0 : tr0 << s;
  if (t0 % step == 0 || start % step != 0) return t0;
  return (t0 / step + 1) * step;
}
uint64_t next_multiple(uint64_t v, uint64_t step) { return (v / step + 1) * step; }

uint64_t ref_step(uint64_t factor, uint64_t exp) {
  if (exp >= 40) return uint64_t{1} << 40;  // beyond any 32-bit reference grid
  return factor << exp;
}

}  // namespace

std::optional<TileGrid> tile_grid(const Siz& siz) {
  if (siz.xtsiz == 0 || siz.ytsiz == 0) return std::nullopt;
  TileGrid g;
  g.width = sub0(siz.xsiz, siz.xosiz);
  g.height = sub0(siz.ysiz, siz.yosiz);
  g.tiles_x = ceil_div(sub0(siz.xsiz, siz.xtosiz), siz.xtsiz);
  g.tiles_y = ceil_div(sub0(siz.ysiz, siz.ytosiz), siz.ytsiz);
  return g;
}

uint64_t count_tile_precincts(const Siz& siz, const Cod& cod, uint64_t components, uint64_t tx, uint64_t ty) {
  const TileRect t = tile_rect(siz, tx, ty);
  uint64_t total = 0;
  for (uint64_t c = 0; c < std::max<uint64_t>(components, 1); ++c) {
    const ComponentRect cr = component_rect(siz, c, t.x0, t.y0, t.x1, t.y1);
    for (uint64_t r = 0; r <= cod.levels; ++r) {
      const auto [npx, npy] = precinct_counts(cr, cod, r);
      // Saturate: the caller only compares against a limit.
      if (npx != 0 && npy > (UINT64_MAX - total) / npx) return UINT64_MAX;
      total += npx * npy;
    }
  }
  return total;
}

TileLayout layout_tile(const Siz& siz, const Cod& cod, uint64_t components, uint64_t component, uint64_t tx,
                       uint64_t ty, PrecinctOrderSwitches order) {
  return layout_tile(siz, cod, components, component, tx, ty, order, std::nullopt);
}

TileLayout layout_tile(const Siz& siz, const Cod& cod, uint64_t components, uint64_t component, uint64_t tx,
                       uint64_t ty, PrecinctOrderSwitches order, const std::optional<TopologyProbe>& probe) {
  TileLayout L;
  L.tx = tx;
  L.ty = ty;
  L.levels = cod.levels;
  L.layers = std::max<uint64_t>(cod.layers, 1);
  L.components = std::max<uint64_t>(components, 1);
  const uint64_t NL = cod.levels;
  const TileRect t = tile_rect(siz, tx, ty);
  L.x0 = t.x0; L.y0 = t.y0; L.x1 = t.x1; L.y1 = t.y1;
  L.tw = t.x1 - t.x0;
  L.th = t.y1 - t.y0;
  const ComponentRect own = component_rect(siz, component, t.x0, t.y0, t.x1, t.y1);
  L.tcx0 = own.tcx0; L.tcy0 = own.tcy0; L.tcx1 = own.tcx1; L.tcy1 = own.tcy1;

  L.rw.resize(NL + 1);
  L.rh.resize(NL + 1);
  L.rw[0] = sub0(L.tcx1, L.tcx0);
  L.rh[0] = sub0(L.tcy1, L.tcy0);
  for (uint64_t l = 1; l <= NL; ++l) {
    L.rw[l] = sub0(ceil_shift(L.tcx1, l), ceil_shift(L.tcx0, l));
    L.rh[l] = sub0(ceil_shift(L.tcy1, l), ceil_shift(L.tcy0, l));
  }

  // Subbands with their code-block grids.
  auto cb_exponents = [&](uint64_t r) {
    const Exponents e = precinct_exponents(cod, r);
    const uint64_t px = r == 0 ? e.ppx : sub1(e.ppx), py = r == 0 ? e.ppy : sub1(e.ppy);
    return std::pair<uint64_t, uint64_t>{std::min<uint64_t>(uint64_t{cod.xcb} + 2, px),
                                         std::min<uint64_t>(uint64_t{cod.ycb} + 2, py)};
  };
  auto finish_band = [&](SubbandDesc& b, uint64_t r, uint64_t bx0, uint64_t bx1, uint64_t by0, uint64_t by1) {
    b.resolution = static_cast<uint8_t>(r);
    b.band_x0 = bx0;
    b.band_y0 = by0;
    b.band_width = sub0(bx1, bx0);
    b.band_height = sub0(by1, by0);
    const auto [ex, ey] = cb_exponents(r);
    b.cb_width = uint64_t{1} << ex;
    b.cb_height = uint64_t{1} << ey;
    b.grid_x0 = (bx0 >> ex) << ex;
    b.grid_y0 = (by0 >> ey) << ey;
    b.grid_x1 = ceil_shift(bx0 + b.band_width, ex) << ex;
    b.grid_y1 = ceil_shift(by0 + b.band_height, ey) << ey;
    if (b.band_width != 0 && b.band_height != 0) {
      b.cb_columns = std::max<uint64_t>(1, (b.grid_x1 - b.grid_x0) >> ex);
      b.cb_rows = std::max<uint64_t>(1, (b.grid_y1 - b.grid_y0) >> ey);
    }
  };
  L.subbands.reserve(3 * NL + 1);
  {
    SubbandDesc ll;
    ll.index = 0;
    ll.place_width = L.rw[NL];
    ll.place_height = L.rh[NL];
    finish_band(ll, 0, ceil_shift(L.tcx0, NL), ceil_shift(L.tcx1, NL), ceil_shift(L.tcy0, NL), ceil_shift(L.tcy1, NL));
    L.subbands.push_back(ll);
  }
  for (uint64_t r = 1; r <= NL; ++r) {
    const uint64_t d = NL - r + 1, o = uint64_t{1} << (d - 1);
    const uint64_t lx0 = ceil_shift(L.tcx0, d), lx1 = ceil_shift(L.tcx1, d);
    const uint64_t ly0 = ceil_shift(L.tcy0, d), ly1 = ceil_shift(L.tcy1, d);
    const uint64_t hx0 = ceil_shift(sub0(L.tcx0, o), d), hx1 = ceil_shift(sub0(L.tcx1, o), d);
    const uint64_t hy0 = ceil_shift(sub0(L.tcy0, o), d), hy1 = ceil_shift(sub0(L.tcy1, o), d);
    const uint64_t hw = sub0(L.rw[d - 1], L.rw[d]), hh = sub0(L.rh[d - 1], L.rh[d]);
    SubbandDesc hl, lh, hhb;
    hl.index = 3 * r - 2; hl.x_offset = L.rw[d]; hl.y_offset = 0; hl.place_width = hw; hl.place_height = L.rh[d];
    finish_band(hl, r, hx0, hx1, ly0, ly1);
    lh.index = 3 * r - 1; lh.x_offset = 0; lh.y_offset = L.rh[d]; lh.place_width = L.rw[d]; lh.place_height = hh;
    finish_band(lh, r, lx0, lx1, hy0, hy1);
    hhb.index = 3 * r; hhb.x_offset = L.rw[d]; hhb.y_offset = L.rh[d]; hhb.place_width = hw; hhb.place_height = hh;
    finish_band(hhb, r, hx0, hx1, hy0, hy1);
    L.subbands.push_back(hl);
    L.subbands.push_back(lh);
    L.subbands.push_back(hhb);
  }

  // Precinct entries of every component and resolution.
  L.entries.resize(L.components * (NL + 1));
  for (uint64_t c = 0; c < L.components; ++c) {
    const ComponentRect cr = component_rect(siz, c, t.x0, t.y0, t.x1, t.y1);
    for (uint64_t r = 0; r <= NL; ++r) {
      const uint64_t s = NL - r;
      const Exponents e = precinct_exponents(cod, r);
      const auto [npx, npy] = precinct_counts(cr, cod, r);
      if (npx == 0 || npy == 0) continue;
      const uint64_t trx0 = ceil_shift(cr.tcx0, s), try0 = ceil_shift(cr.tcy0, s);
      const uint64_t ppx2 = r == 0 ? e.ppx : sub1(e.ppx), ppy2 = r == 0 ? e.ppy : sub1(e.ppy);
      uint64_t ox = floor_shift(trx0, e.ppx) << e.ppx, oy = floor_shift(try0, e.ppy) << e.ppy;
      if (r > 0) { ox >>= 1; oy >>= 1; }
      const uint64_t sx = ref_step(cr.xr, e.ppx + s), sy = ref_step(cr.yr, e.ppy + s);
      const uint64_t first_x = first_position(t.x0, trx0, s, sx);
      uint64_t ref_y = first_position(t.y0, try0, s, sy);
      auto& group = L.entries[c * (NL + 1) + r];
      group.reserve(npx * npy);
      for (uint64_t py = 0; py < npy; ++py) {
        uint64_t ref_x = first_x;
        for (uint64_t px = 0; px < npx; ++px) {
          PrecinctPositionEntry en;
          en.r = r; en.c = c; en.p = py * npx + px; en.py = py; en.px = px;
          en.x0 = ox + (px << ppx2);
          en.y0 = oy + (py << ppy2);
          en.x1 = en.x0 + (uint64_t{1} << ppx2);
          en.y1 = en.y0 + (uint64_t{1} << ppy2);
          en.ref_x = ref_x;
          en.ref_y = ref_y;
          group.push_back(en);
          ref_x = next_multiple(ref_x, sx);
        }
        ref_y = next_multiple(ref_y, sy);
      }
    }
  }

  // Which code-blocks of each subband every precinct covers (the decoded
  // component's subbands serve every component).
  for (auto& group : L.entries)
    for (PrecinctPositionEntry& en : group) {
      const uint64_t first_s = en.r == 0 ? 0 : 3 * en.r - 2, count = en.r == 0 ? 1 : 3;
      for (uint64_t k = 0; k < count; ++k) {
        const SubbandDesc& b = L.subbands[first_s + k];
        const uint64_t ix0 = std::max(en.x0, b.band_x0), ix1 = std::min(en.x1, b.band_x0 + b.band_width);
        const uint64_t iy0 = std::max(en.y0, b.band_y0), iy1 = std::min(en.y1, b.band_y0 + b.band_height);
        if (ix0 >= ix1 || iy0 >= iy1) {
          if (probe && probe->c == en.c && probe->r == en.r && probe->p == en.p)
            std::fprintf(stderr,
                         "[native_topology_probe] comp=%llu res=%llu precinct=%llu subband=%llu "
                         "precinct_rect=[%llu..%llu, %llu..%llu] packet_subband_rect=[%llu..%llu, %llu..%llu] "
                         "place_subband_rect=[%llu..%llu, %llu..%llu]\n",
                         (unsigned long long)en.c, (unsigned long long)en.r, (unsigned long long)en.p,
                         (unsigned long long)b.index, (unsigned long long)en.x0, (unsigned long long)en.x1,
                         (unsigned long long)en.y0, (unsigned long long)en.y1, (unsigned long long)b.band_x0,
                         (unsigned long long)(b.band_x0 + b.band_width), (unsigned long long)b.band_y0,
                         (unsigned long long)(b.band_y0 + b.band_height), (unsigned long long)b.x_offset,
                         (unsigned long long)(b.x_offset + b.place_width), (unsigned long long)b.y_offset,
                         (unsigned long long)(b.y_offset + b.place_height));
          continue;
        }
        const uint64_t cw = b.cb_width, ch = b.cb_height;
        PrecinctSubbandTopology tp;
        tp.first_column = sub0(ix0 / cw * cw, b.grid_x0) / cw;
        tp.end_column = sub0(ceil_div(ix1, cw) * cw, b.grid_x0) / cw;
        tp.first_row = sub0(iy0 / ch * ch, b.grid_y0) / ch;
        tp.end_row = sub0(ceil_div(iy1, ch) * ch, b.grid_y0) / ch;
        tp.columns = std::max<uint64_t>(1, sub0(tp.end_column, tp.first_column));
        tp.rows = std::max<uint64_t>(1, sub0(tp.end_row, tp.first_row));
        en.topology[k] = tp;
      }
    }

  L.packets = packet_sequence(L.entries, cod.progression, L.layers, NL, L.components, order);
  return L;
}

}  // namespace kxraster::formats::jpeg2000_core
