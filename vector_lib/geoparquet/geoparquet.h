// The vector library's GeoParquet reader and writer: one Layer from and to a
// Parquet file with a WKB geometry column, the GeoParquet "geo" metadata and
// the library's own "kxvector_field_types" entry, which keeps the layer's
// field types across a round trip.
//
// Pages, encodings, codecs and the footer are the shared Parquet engine's
// (base/parquet); what is particular here is the flat schema (one OPTIONAL
// column per field after "geometry"), the two metadata entries and how
// values of every Parquet type become field values.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vector_lib/field.h"
#include "vector_lib/geo_error.h"
#include "vector_lib/layer.h"

namespace kxvector::geoparquet {

// Reads every row of every row group. The geometry column is the "geo"
// entry's primary column, else "geometry"; field types come from
// kxvector_field_types, else from the Parquet schema. DATE, TIME,
// TIMESTAMP (and INT96) values read as ISO texts, DECIMAL values as numbers.
// Struct members read as "parent.member" fields and lists of values as
// Json fields holding the array's JSON text, as the core reads them; maps
// and lists of lists or groups are not read. CRS codes are recognised
// through the installed CRS services. Errors are GeoParquet with
// the reason; a file that cannot be opened is Io.
GeoResult<Layer> read(const std::string& path);

// Writes the layer as GeoParquet 1.1.0 (the CRS as PROJJSON when the
// installed writer describes it, see crs_services::projjson_of): row groups of at most 1,048,576
// rows, uncompressed PLAIN pages. Date fields are DATE columns (days) and
// DateTime fields TIMESTAMP columns (milliseconds, not UTC-adjusted) unless
// a value does not parse as one; those fields stay UTF8 text. Every field
// keeps its name; the geometry column is named apart from them
// (geometry_column_name) and the "geo" entry says which it is.
// The file is built whole and renamed into place: a failure leaves no file.
GeoResult<void> write(const Layer& layer, const std::string& path);

// The name of the geometry column: "geometry", or where a field has that
// name "wkb_geometry" (then "wkb_geometry_2", ...).
std::string geometry_column_name(const Layer& layer);

// The compact JSON texts of the two metadata entries, as written.
std::string geo_metadata(const Layer& layer);
std::string field_types_metadata(const Layer& layer);

// What the reader takes from the "geo" entry.
struct GeoMeta {
  std::optional<std::string> primary_column;
  std::optional<std::string> crs_wkt;
  std::optional<uint32_t> crs_epsg;
};
// A primary column without a "crs" key is OGC:CRS84, given as EPSG:4326;
// "crs": null leaves the CRS unknown. PROJJSON objects are recognised by
// their EPSG (or OGC:CRS84) identifier.
// None of the entries present: an empty GeoMeta / map. Invalid JSON is a
// GeoParquet error naming the entry.
GeoResult<GeoMeta> parse_geo_metadata(const std::optional<std::string>& value);
GeoResult<std::map<std::string, FieldType>> parse_field_types(const std::optional<std::string>& value);

}  // namespace kxvector::geoparquet
