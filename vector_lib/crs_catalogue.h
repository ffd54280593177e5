// What the vector formats need of the EPSG catalogue, handed to them by the
// caller: the catalogue lives in the projection library, which sits above
// this one. A default-constructed catalogue knows no code and identifies no
// text, so a format read without one keeps exactly what its file says.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kxvector {

struct CrsCatalogue {
  // The catalogue's OGC WKT for a code.
  std::function<std::optional<std::string>(uint32_t)> ogc_wkt;
  // The registry's CRS name for a code, as "WGS 84 (EPSG:4326)".
  std::function<std::optional<std::string>(uint32_t)> crs_name;
  // The code a WKT text stands for (its own authority, else the lenient
  // scored identification).
  std::function<std::optional<uint32_t>(std::string_view)> epsg_from_wkt;
  // The code of a short reference: "4326", "EPSG:4326", an OGC URN or URL.
  std::function<std::optional<uint32_t>(std::string_view)> epsg_from_reference;

  std::optional<std::string> wkt_for(uint32_t code) const { return ogc_wkt ? ogc_wkt(code) : std::nullopt; }
  std::optional<std::string> name_for(uint32_t code) const { return crs_name ? crs_name(code) : std::nullopt; }
  std::optional<uint32_t> identify(std::string_view wkt) const {
    return epsg_from_wkt ? epsg_from_wkt(wkt) : std::nullopt;
  }
  std::optional<uint32_t> reference(std::string_view text) const {
    return epsg_from_reference ? epsg_from_reference(text) : std::nullopt;
  }
};

}  // namespace kxvector
