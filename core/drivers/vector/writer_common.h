// What every vector writer decides the same way: the EPSG code it may declare
// for a layer's CRS, the CRS text it stores in files, and the one geometry
// type a layer holds. None of these fails; each answers none when it cannot
// decide.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/vector_columns.h"
#include "vector_lib/geometry.h"
#include "vector_lib/layer.h"

namespace gorvex::drivers::vector {

// The EPSG code a writer declares: crs::written_epsg of the layer's CRS.
std::optional<uint32_t> trusted_epsg(const kxvector::Layer& layer);

// The CRS text of side files (.prj): the file WKT1 of the code the layer's
// text is exactly the registry text of or names by authority, else the
// layer's own WKT or the WKT of its code; none without CRS.
std::optional<std::string> output_wkt(const kxvector::Layer& layer);

// The CRS text stored beside a declared code: the registry's file WKT1 of
// trusted_epsg, else output_wkt.
std::optional<std::string> coded_wkt(const kxvector::Layer& layer);

// The CRS text of formats whose readers take the definition stored beside
// the declared code (GeoParquet's PROJJSON): coded_wkt, but with the
// layer's own axes where its text lists the code's grid easting first
// (crs::wkt::named_wkt).
std::optional<std::string> defining_wkt(const kxvector::Layer& layer);

// The single geometry type of a layer's features: Point with MultiPoint gives
// MultiPoint (likewise lines and polygons), collections go only with
// collections; any other mix, and a layer without geometry, gives none.
std::optional<kxvector::GeometryType> features_type(const kxvector::Layer& layer);

// Date and date-time fields holding a text that names no instant of the
// calendar ("2023-02-30", "25:00"): writers store such a field as text, so
// that no reader rolls it over into another day. The layer with those fields
// turned into Text fields (their values into Text values), or none when
// every date parses.
std::optional<kxvector::Layer> with_odd_dates_as_text(const kxvector::Layer& layer);
// The layer with its Blob fields turned into Text fields of upper-case
// hexadecimal, for formats without a binary type (MapInfo); none when it
// has no Blob field.
std::optional<kxvector::Layer> with_blobs_as_hex(const kxvector::Layer& layer);
// Whether columns hold such a date field.
bool has_odd_dates(const ::gorvex::vector::LayerColumns& columns);

}  // namespace gorvex::drivers::vector
