// PROJJSON <-> WKT1 for the CRS descriptions of columnar, array and catalog
// formats (GeoParquet and GeoArrow metadata, Zarr and STAC "proj:projjson").
//
// Both directions cover a fixed subset: geographic CRSs and projected CRSs
// over the projection methods of the tables in tables.cpp. They report no
// errors: input outside the subset gives none and the caller decides.
// PROJJSON is the JSON encoding of ISO 19111 CRSs published by the PROJ
// project (schema v0.7); WKT1 is OGC 01-009 as written in .prj files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace gorvex::drivers::projjson {

using Json = nlohmann::ordered_json;

// The URL every PROJJSON object written here names as its "$schema".
inline constexpr std::string_view kSchemaUrl = "https://proj.org/schemas/v0.7/projjson.schema.json";

// WKT1 of a "GeographicCRS" or "ProjectedCRS" object; none outside the subset.
std::optional<std::string> to_wkt1(const Json& crs);

// WKT2 of a "GeographicCRS", "GeodeticCRS" (ellipsoidal) or "ProjectedCRS"
// object, node for node and with the units the object gives: the form of
// objects outside the WKT1 subset (any method, unit or datum), for readers
// that take WKT2. None for other objects or one that lacks a needed member.
std::optional<std::string> to_wkt2(const Json& crs);

// The EPSG code the object declares for itself in "id" (or the first of "ids").
std::optional<uint32_t> epsg(const Json& crs);

// PROJJSON of a GEOGCS or PROJCS text; `code` is one the caller already
// trusts for this CRS and wins over an AUTHORITY in the text. A text without
// a code whose datum gives a TOWGS84 shift is a "BoundCRS" to WGS 84.
std::optional<Json> from_wkt1(std::string_view wkt, std::optional<uint32_t> code = std::nullopt);

// Steps of to_wkt1, exposed for their own tests.
// The GEOGCS node of a geographic CRS object (also a projected CRS's base).
std::optional<std::string> geog_wkt(const Json& crs);
// (name, factor) of a unit value: a known name, an object, or the default
// metre (linear) or degree (angular).
std::pair<std::string, double> unit_wkt(const Json* unit, bool linear);
// Member `key` of an object; null when `j` is null, no object or lacks it.
const Json* member(const Json* j, std::string_view key);
// A name for a quoted WKT string: double quotes doubled.
std::string wkt_str(std::string_view name);

}  // namespace gorvex::drivers::projjson
