// CRS look-ups that the vector library's readers and writers need but that
// belong to the projection engine, a library above this one. The caller
// (the core, or a test) hands them in; a hook left empty answers none, so a
// reader still works without them, only with fewer EPSG codes recognised.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kxvector {

struct CrsHooks {
  // The EPSG code a WKT text is identified as (lenient identification).
  std::optional<uint32_t> (*epsg_from_wkt)(std::string_view wkt) = nullptr;
  // The OGC WKT of an EPSG code; none for a code the registry does not know.
  std::optional<std::string> (*ogc_wkt_from_epsg)(uint32_t code) = nullptr;
  // The code of a reference text such as "EPSG:4326", a URN or a bare number.
  std::optional<uint32_t> (*epsg_from_reference)(std::string_view text) = nullptr;

  std::optional<uint32_t> identify(std::string_view wkt) const {
    return epsg_from_wkt ? epsg_from_wkt(wkt) : std::nullopt;
  }
  std::optional<std::string> wkt_of(uint32_t code) const {
    return ogc_wkt_from_epsg ? ogc_wkt_from_epsg(code) : std::nullopt;
  }
  std::optional<uint32_t> reference(std::string_view text) const {
    return epsg_from_reference ? epsg_from_reference(text) : std::nullopt;
  }
};

}  // namespace kxvector
