// The CRS services the GeoTIFF reader and writer need from the spatial
// reference layer and the EPSG catalogue, behind one small interface: the
// catalogue's identification and PROJ-string entry points for reading, and
// SpatialRef for PROJ references and everything the writer asks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "projection_lib/crs.h"
#include "raster_lib/crs_info.h"

namespace gorvex::geotiff::crs_link {

// The CRS value passed around: optional WKT, PROJ string and EPSG code.
struct CrsRef {
  std::optional<std::string> wkt;
  std::optional<std::string> proj;
  std::optional<uint32_t> epsg;
  bool empty() const { return !wkt && !proj && !epsg; }
};

// Reading side.
// A bare number or an EPSG reference ("EPSG:4326", URN and URL forms).
std::optional<uint32_t> epsg_from_srs_reference(std::string_view text);
// The smallest code whose catalogue name equals `name` (ASCII case ignored).
std::optional<uint32_t> identify_by_name(std::string_view name);
// The EPSG code identified for a WKT text (crs::identify_epsg).
std::optional<uint32_t> identify_wkt(std::string_view wkt);
// {epsg: code, wkt: the registry's OGC WKT1 when it can build the code}.
// The datum and ellipsoid part of an EPSG geographic CRS's PROJ string
// ("+ellps=intl +towgs84=..."); none for codes that are not geographic or
// not in the embedded table.
std::optional<std::string> geographic_proj_text(uint32_t code);
kxraster::CrsInfo crs_info_from_epsg(uint32_t code);
// The registry's WKT of a code as the spatial reference layer writes it (its
// stored text first), for codes the catalogue's OGC writer cannot build.
std::optional<std::string> registry_wkt(uint32_t code);
// {proj4: text, epsg and wkt when the engine parses and identifies it}.
kxraster::CrsInfo crs_info_from_proj4(std::string_view proj);
// ESRI-flavoured WKT1 of a PROJ text the engine can parse.
std::optional<std::string> esri_wkt_from_proj(std::string_view proj);
// The record of a PROJ text as the spatial reference layer reads it
// (+init=epsg:N becomes that code's record); none when it cannot be read.
std::optional<kxraster::CrsInfo> crs_info_from_proj_reference(std::string_view proj);

// Writing side.
// The raster's record as a reference, its code the one the CRS is written
// as (crs::written_epsg): a GeoKey code replaces the definition, so it is
// named only when its definition is the CRS.
CrsRef spatial_ref(const kxraster::CrsInfo& info);
// True when the CRS is geographic; false when it is not or cannot be told.
bool is_geographic(const CrsRef& ref);
// The CRS's name, when one can be found.
std::optional<std::string> name(const CrsRef& ref);
// The projection engine's CRS, when it can be built.
std::optional<kxprojection::Crs> to_kxp(const CrsRef& ref);
// The WKT text: the stored one, else one built for the code or PROJ text.
std::optional<std::string> to_wkt(const CrsRef& ref);

}  // namespace gorvex::geotiff::crs_link
