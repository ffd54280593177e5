// The EPSG catalogue services a format reader or writer of this library may
// use. The catalogue lives in the projection library, above this one, so the
// caller hands its functions in; an empty member answers none, and a format
// then simply records less (a code without WKT, no name).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kxvector {

struct CrsCatalogue {
  // The catalogue's OGC WKT for an EPSG code.
  std::function<std::optional<std::string>(uint32_t)> ogc_wkt;
  // The registry's CRS name for a code ("WGS 84 / UTM zone 33N (EPSG:32633)").
  std::function<std::optional<std::string>(uint32_t)> name;
  // The code a lenient identification finds for a WKT text.
  std::function<std::optional<uint32_t>(std::string_view)> identify;

  std::optional<std::string> wkt_for(uint32_t code) const { return ogc_wkt ? ogc_wkt(code) : std::nullopt; }
  std::optional<std::string> name_for(uint32_t code) const { return name ? name(code) : std::nullopt; }
  std::optional<uint32_t> identify_wkt(std::string_view wkt) const { return identify ? identify(wkt) : std::nullopt; }
};

}  // namespace kxvector
