// CRS services the vector library's formats need from the projection engine,
// which sits above this library and so cannot be called from here directly.
//
// The projection library installs its implementations once
// (kxvector::crs::install_projection_services); until then every lookup
// answers none and a layer in a CRS other than EPSG:4326 cannot be prepared
// for output in longitude/latitude. Installing is idempotent and thread-safe;
// the table is written once and read without locks afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vector_lib/geo_error.h"
#include "vector_lib/layer.h"

namespace kxvector::crs_services {

struct Services {
  // An EPSG code named by "EPSG:4326", an OGC URN or URL, or a bare number.
  std::optional<uint32_t> (*epsg_from_srs_reference)(std::string_view text) = nullptr;
  // The OGC WKT of a code as the EPSG catalogue exports it.
  std::optional<std::string> (*ogc_wkt_from_epsg)(uint32_t code) = nullptr;
  // The best-matching code of a WKT text under lenient identification.
  std::optional<uint32_t> (*epsg_from_wkt_lenient)(std::string_view wkt) = nullptr;
  // The registry's CRS name of a code, as "WGS 84 (EPSG:4326)".
  std::optional<std::string> (*crs_name_from_epsg)(uint32_t code) = nullptr;
  // True when the code names a geographic (latitude/longitude) CRS.
  bool (*is_geographic_epsg)(uint32_t code) = nullptr;
  // The layer reprojected to EPSG:4326 with the preferred operation.
  GeoResult<Layer> (*layer_to_wgs84)(const Layer& layer) = nullptr;
};

// Sets the table once; later calls are ignored.
void install(const Services& services);

std::optional<uint32_t> epsg_from_srs_reference(std::string_view text);
std::optional<std::string> ogc_wkt_from_epsg(uint32_t code);
std::optional<uint32_t> epsg_from_wkt_lenient(std::string_view wkt);
std::optional<std::string> crs_name_from_epsg(uint32_t code);
bool is_geographic_epsg(uint32_t code);

// PROJJSON of a layer's CRS, for formats whose metadata names CRSs that way.
// The writer lives with the core's CRS encodings and is installed from
// there (idempotent, any thread); until then, and for a CRS it cannot
// describe, there is none.
using ProjjsonWriter = std::optional<std::string> (*)(const Layer& layer);
void install_projjson_writer(ProjjsonWriter writer);
// Compact PROJJSON text of the layer's CRS.
std::optional<std::string> projjson_of(const Layer& layer);

// The EPSG code every writer stores for a layer's CRS, or none when the CRS
// must be written as its own definition: one rule, kept with the core's CRS
// identification and installed from there (idempotent, any thread). Until
// then the stored code, else the projection engine's identification of the
// text.
using CodeRule = std::optional<uint32_t> (*)(const Layer& layer);
void install_code_rule(CodeRule rule);
std::optional<uint32_t> written_epsg(const Layer& layer);

// The .prj text of a layer's CRS: one form for every shapefile writer, kept
// with the core's CRS writing and installed from there (idempotent, any
// thread). Until then the layer's WKT, else the catalogue's text of its code
// (none for a code the catalogue cannot describe, rather than a wrong one).
using PrjWriter = std::optional<std::string> (*)(const Layer& layer);
void install_prj_writer(PrjWriter writer);
std::optional<std::string> prj_of(const Layer& layer);

// The MapInfo CoordSys clause of a layer's CRS, without the word "CoordSys"
// ("Earth Projection 3, 74, ..."): one form for every MapInfo writer, kept
// with the core's CRS writing and installed from there (idempotent, any
// thread). None until then, for a layer without a CRS, and for a CRS no
// Earth clause states (the writer then says NonEarth itself).
using CoordSysWriter = std::optional<std::string> (*)(const Layer& layer);
void install_coordsys_writer(CoordSysWriter writer);
std::optional<std::string> coordsys_of(const Layer& layer);

// The CRS a MapInfo CoordSys clause states (the line as read, with or without
// the word "CoordSys"): the inverse of the writer above, kept with the same
// clause tables in the core and installed from there (idempotent, any
// thread). `installed` is false until then; an installed reader answers none
// for a clause it does not recognise (NonEarth, an unknown datum or unit).
struct CoordSysCrs {
  bool installed = false;
  std::optional<LayerCrs> crs;
};
using CoordSysReader = std::optional<LayerCrs> (*)(std::string_view clause);
void install_coordsys_reader(CoordSysReader reader);
CoordSysCrs crs_of_coordsys(std::string_view clause);

// Does the registry's projected CRS of `code` count northing first (as
// EPSG:3035 does)? A GML srsName in the EPSG URN form then states its
// coordinates in that order. Kept with the core's CRS knowledge and
// installed from there (idempotent, any thread); false until then.
using NorthingFirst = bool (*)(uint32_t code);
void install_northing_first(NorthingFirst rule);
bool counts_northing_first(uint32_t code);

// The layer ready for longitude/latitude output: an unchanged copy when its
// CRS record says EPSG:4326 or it has no CRS at all, otherwise the layer
// reprojected to EPSG:4326 (the reprojection's error as it comes).
GeoResult<Layer> prepare_wgs84_layer(const Layer& layer);

}  // namespace kxvector::crs_services
