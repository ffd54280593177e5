// The vector library's own MapInfo Interchange Format (MIF/MID) reader and
// writer.
//
// The dialect is small and closed: the header keywords Delimiter, CoordSys,
// Columns and Data, and the statements None, Point, Line, Pline, Pline
// Multiple, Multipoint and Region. Any other data statement (style clauses
// such as Pen included) is an error, never skipped, so nothing is silently
// lost. Region rings are assembled by containment: a ring inside another is
// its hole, a ring outside all others starts a further polygon.
//
// The writer emits only what the reader understands and refuses, writing
// nothing, what the pair cannot hold: GeometryCollections, field names that
// are empty or hold white space, and text values holding a line break.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vector_lib/geo_error.h"
#include "vector_lib/layer.h"

namespace kxvector::mapinfo {

// --- paths ------------------------------------------------------------------
struct PairPaths {
  std::string mif;
  std::string mid;
};

// "x.mif" (any case) pairs with "x.mid"; another extension is kept for the
// MIF file and replaced by mid for the MID file; no extension gets ".mif".
// A path naming the .mid file (any case) is refused: it would make both
// paths one file.
GeoResult<PairPaths> resolve_pair_paths(const std::string& path);

// --- reading ----------------------------------------------------------------
// Both files as UTF-8; a missing MID file reads as empty text.
GeoResult<Layer> read(const std::string& path);
GeoResult<Layer> parse_pair_str(std::string_view mif, std::string_view mid);

// --- writing ----------------------------------------------------------------
// The OGC WKT of an EPSG code from a CRS catalogue, none for unknown codes.
using EpsgWktLookup = std::function<std::optional<std::string>(uint32_t)>;

struct MifWriteOptions {
  // Needed only for a layer whose EPSG code is neither 4326 nor one of the
  // UTM families written directly: the WKT tells a projected CRS
  // ("CoordSys NonEarth") from a geographic one. Without it such a layer is
  // refused rather than labelled with a CoordSys that may be wrong.
  EpsgWktLookup epsg_wkt;
};

// The CoordSys header line for a layer's CRS record: longitude/latitude for
// none, EPSG 4326 or a geographic CRS; the UTM line for the WGS 84 and NAD83
// UTM codes, each on its own datum; NonEarth metres for other projected CRSs (a
// record with only a WKT text is judged by that text).
GeoResult<std::string> coordsys_line(const std::optional<LayerCrs>& crs, const MifWriteOptions& options);

// The MIF and MID texts, or the reason the layer cannot be written.
GeoResult<std::pair<std::string, std::string>> to_pair_string(const Layer& layer,
                                                              const MifWriteOptions& options = {});
// to_pair_string, then the MIF and MID files, each written to a temporary
// sibling and renamed into place (MIF first).
GeoResult<void> write(const Layer& layer, const std::string& path, const MifWriteOptions& options = {});

// Appends one ring: its point count on a line, then "x y" lines; a ring of
// more than two points is closed when its last point differs from its first.
void write_ring_mif(std::string& mif, const std::vector<Coord>& ring);
// The text in double quotes with every double quote doubled.
std::string quote_mid(std::string_view text);

}  // namespace kxvector::mapinfo
