// CrsInfo: the CRS record carried by a raster (and handed to vector and
// point-cloud code as well).
//
// Three independent, optional parts; all absent means the CRS is unknown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kxraster {

struct CrsInfo {
  // A WKT definition (as produced by the EPSG catalogue, or read from a file).
  std::optional<std::string> wkt;
  // A PROJ string as given.
  std::optional<std::string> proj4;
  // The EPSG code.
  std::optional<uint32_t> epsg;

  bool is_empty() const { return !wkt && !proj4 && !epsg; }
  bool operator==(const CrsInfo&) const = default;
};

}  // namespace kxraster
