// The NAD83 block 3580-3751: NAD83(NSRS2007) State Plane zones under their
// ESRI-style names, NSRS2007 and HARN UTM zones, the Northwest Territories
// Lambert grids, the NAD 83 Ohio and Wyoming zones in US survey feet, and
// the Réunion grid. One row per code (nad83_block_codes.inc), dense over
// code - 3580.
//
// Departure from the long-standing definition, because it moves points of
// the EPSG definition by kilometres: 3591 (Michigan GeoRef) is EPSG's Hotine
// variant A, its false origin at the natural origin.
#include <string>

#include "projection_lib/epsg/state_plane.h"
#include "projection_lib/epsg/state_plane_rows.h"

namespace kxprojection::epsg {

namespace {

using state_plane::Row;
using M = state_plane::Method;
using D = state_plane::DatumKey;

constexpr uint32_t kFirst = 3580, kLast = 3751;

constexpr Row kBlock[] = {
#include "projection_lib/epsg/nad83_block_codes.inc"
};

static_assert(std::size(kBlock) == kLast - kFirst + 1, "one row per code of the block");

constexpr bool dense() {
  for (uint32_t i = 0; i < std::size(kBlock); ++i) {
    if (kBlock[i].code != kFirst + i) return false;
  }
  return true;
}
static_assert(dense(), "rows in code order without gaps");

}  // namespace

ProjResult<Crs> build_epsg_3580_3751(uint32_t code) {
  if (code < kFirst || code > kLast) {
    return kxbase::Err(ProjectionError::unsupported_projection(
        "EPSG:" + std::to_string(code) + " is not supported in 3580-3751 family helper"));
  }
  return state_plane::build_row(kBlock[code - kFirst]);
}

}  // namespace kxprojection::epsg
