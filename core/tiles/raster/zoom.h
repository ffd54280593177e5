// Zoom levels of a raster tile pyramid: the web-map pixel size of each zoom,
// the highest zoom that matches a pixel width, and the lowest zoom that still
// shows the whole level on about one tile.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error.h"

namespace gorvex::tiles::raster {

// EPSG:3857 pixel size of zoom 0 with 256-pixel tiles, in metres.
inline constexpr double kR0 = 156543.03392804097;
inline constexpr double kHalfWorld = 20037508.342789244;
inline constexpr double kEarthRadius = 6378137.0;
inline constexpr int kMaxPixelZoom = 24;

// R_z = R0 / 2^z.
double pixel_size(int zoom);

// The highest zoom for a pixel width pw (metres) under a strategy ("LOWER",
// "UPPER", anything else is AUTO: the nearer level by ratio, the switch at
// sqrt(2) R_z). A width within 1e-8 (relative) of some R_k gives k under
// every strategy. `maxzoom` replaces the choice, but a width finer than
// zoom 24 is refused first: InvalidArgument "could not find an appropriate
// zoom level".
Result<uint8_t> highest_zoom(double pw, std::string_view strategy, std::optional<uint8_t> maxzoom);

// The lowest zoom: min(minzoom, z) when given, otherwise z minus the levels
// needed to bring the longer side of the highest level down to one tile.
uint8_t lowest_zoom(uint8_t z, uint64_t width, uint64_t height, std::optional<uint8_t> minzoom);

}  // namespace gorvex::tiles::raster
