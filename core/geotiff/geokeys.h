// GeoKeys (GeoTIFF 1.0, section 2.4): reading a key directory into the CRS
// fields of GeoTags, and the GeoKeys written for a CRS of the projection
// engine.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/geotiff/geo_tags.h"
#include "projection_lib/crs.h"

namespace gorvex::geotiff {

// Read view over a key directory (tag 34735) with its doubles (34736) and
// ASCII text (34737). The first entry of a key id is the key's entry.
class GeoKeys {
 public:
  GeoKeys(std::span<const uint16_t> keys, std::span<const double> doubles,
          const std::string* ascii)
      : keys_(keys), doubles_(doubles), ascii_(ascii) {}

  // The value field when the location is 0.
  std::optional<uint16_t> short_value(uint16_t id) const;
  // The double at the value field's index when the location is 34736.
  std::optional<double> double_value(uint16_t id) const;
  // The `count` doubles of a key stored in the list of doubles; none when
  // the location or the range does not fit.
  std::optional<std::vector<double>> double_values(uint16_t id) const;
  // A short as a double, else double_value.
  std::optional<double> number(uint16_t id) const;
  // The ASCII piece with trailing '|' removed, cut from the block's bytes and
  // then decoded (invalid UTF-8 becomes U+FFFD); none when the location is
  // not 34737, the text is absent or the piece cuts a multi-byte character
  // of a UTF-8 block.
  std::optional<std::string> ascii(uint16_t id) const;
  // The ASCII piece with trailing '|' and NUL characters removed (stage of
  // ESRI projection strings).
  std::optional<std::string> ascii_esri(uint16_t id) const;

 private:
  struct Key {
    uint16_t location, count, value;
  };
  std::optional<Key> entry(uint16_t id) const;
  std::optional<std::string> piece(uint16_t id, bool strip_nul) const;

  std::span<const uint16_t> keys_;
  std::span<const double> doubles_;
  const std::string* ascii_;
};

// Sets pixel_is_point, epsg, proj and crs of `tags` from a key directory.
void apply_geokeys(GeoTags& tags, std::span<const uint16_t> keys,
                   const std::optional<std::vector<double>>& doubles,
                   const std::optional<std::string>& ascii);

// "... UTM zone 33N ..." -> (33, north); case-insensitive.
std::optional<std::pair<uint32_t, bool>> parse_utm_citation(std::string_view citation);
// The longest prefix of ASCII digits.
std::string leading_digits(std::string_view text);
// The smallest catalogue code whose name equals `name` without regard to case.
std::optional<uint32_t> identify_by_name(std::string_view name);

}  // namespace gorvex::geotiff

namespace gorvex::geokeys {

// GeoKeys to write, each list in order of creation.
struct GeoKeyValues {
  std::vector<std::pair<uint16_t, uint16_t>> shorts;
  std::vector<std::pair<uint16_t, double>> doubles;
  std::vector<std::pair<uint16_t, std::string>> ascii;
};

// The keys of a user-defined projected (or geographic) system for `crs`, or
// none when its projection has no GeoTIFF method. `hotine_natural_origin`:
// the CRS was defined by Hotine's variant A (crs::hotine_natural_origin).
// `datum_name`: the text's own name for a datum known by its figure alone
// (crs::wkt::kept_esri_datum_name), written in the citation instead of ours.
// `geographic`: the registry geographic CRS the text states for its base
// (stated_geographic), written as GeographicTypeGeoKey in place of one found
// by the datum's figures.
std::optional<GeoKeyValues> keys_for_crs(const kxprojection::Crs& crs, std::string_view citation,
                                         bool hotine_natural_origin = false, std::string_view datum_name = {},
                                         std::optional<uint16_t> geographic = std::nullopt);

// The EPSG code a projected CRS text gives its base geographic CRS
// (`GEOGCS[...,AUTHORITY["EPSG","4314"]]`, or the WKT2 base's ID), kept only
// when that registry CRS has the figure and prime meridian of `crs`.
std::optional<uint16_t> stated_geographic(std::string_view wkt, const kxprojection::Crs& crs);

// A user-defined geographic system (GeographicTypeGeoKey 32767) whose WKT
// counts its coordinates in an angular unit other than the degree: the
// unit's EPSG code in GeogAngularUnitsGeoKey, else 32767 with its size in
// radians (GeogAngularUnitSizeGeoKey). The keys of any other CRS are left as
// they are.
void state_angular_unit(GeoKeyValues& keys, std::string_view wkt);

}  // namespace gorvex::geokeys
