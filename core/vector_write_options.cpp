#include "core/vector_write_options.h"

#include <array>

#include "base/text.h"
#include "core/option_names.h"

namespace gorvex::vector_options {

namespace {

using namespace std::string_view_literals;
using formats::VectorDriver;

constexpr std::array kCsv = {"SEPARATOR"sv, "GEOMETRY"sv};
constexpr std::array kGeoJson = {"RFC7946"sv};
// The vector-tile writers' keys; the raster tile keys (TILE_FORMAT, QUALITY,
// ...) mean nothing to a layer and are not offered.
constexpr std::array kTiles = {"NAME"sv,    "DESCRIPTION"sv, "TYPE"sv,     "MINZOOM"sv,      "MAXZOOM"sv,
                               "EXTENT"sv,  "BUFFER"sv,      "MAX_SIZE"sv, "MAX_FEATURES"sv, "SIMPLIFICATION"sv,
                               "SIMPLIFICATION_MAX_ZOOM"sv};

constexpr std::array<std::pair<std::string_view, unsigned char>, 5> kSeparators = {
    {{"COMMA", ','}, {"SEMICOLON", ';'}, {"TAB", '\t'}, {"SPACE", ' '}, {"PIPE", '|'}}};

Error bad_value(std::string_view key, std::string_view value, std::string_view valid) {
  return Error::invalid_argument("invalid value '" + std::string(value) + "' for " + std::string(key) +
                                 " (valid: " + std::string(valid) + ")");
}

std::optional<bool> yes_no(std::string_view v) {
  for (std::string_view t : {"YES"sv, "TRUE"sv, "ON"sv, "1"sv})
    if (kxbase::ascii_iequals(v, t)) return true;
  for (std::string_view f : {"NO"sv, "FALSE"sv, "OFF"sv, "0"sv})
    if (kxbase::ascii_iequals(v, f)) return false;
  return std::nullopt;
}

Result<void> apply_one(VectorDriver driver, const std::string& key, const std::string& value,
                       VectorWriteOptions& o) {
  const std::string k = kxbase::ascii_upper(key);
  switch (driver) {
    case VectorDriver::CSV:
      if (k == "SEPARATOR") {
        for (const auto& [name, byte] : kSeparators)
          if (kxbase::ascii_iequals(value, name)) {
            o.csv.delimiter = byte;
            return {};
          }
        return kxbase::Err(bad_value(k, value, "COMMA, SEMICOLON, TAB, SPACE, PIPE"));
      }
      if (kxbase::ascii_iequals(value, "AS_WKT")) o.csv.write_xy = false;
      else if (kxbase::ascii_iequals(value, "AS_XY")) o.csv.write_xy = true;
      else return kxbase::Err(bad_value(k, value, "AS_WKT, AS_XY"));
      return {};
    case VectorDriver::GeoJSON: {
      const auto b = yes_no(value);
      if (!b) return kxbase::Err(bad_value(k, value, "YES, NO"));
      o.rfc7946 = *b;
      return {};
    }
    default: {
      KX_ASSIGN_OR_RETURN(bool known, o.tiles.set(k, value));
      (void)known;  // only names of kTiles reach here
      return {};
    }
  }
}

}  // namespace

std::span<const std::string_view> layer_option_names(VectorDriver driver) {
  switch (driver) {
    case VectorDriver::CSV: return kCsv;
    case VectorDriver::GeoJSON: return kGeoJson;
    case VectorDriver::MBTiles:
    case VectorDriver::PMTiles:
    case VectorDriver::MVT: return kTiles;
    default: return {};
  }
}

Result<void> apply_layer_options(VectorDriver driver, const std::vector<std::pair<std::string, std::string>>& options,
                                 VectorWriteOptions& out) {
  const std::span<const std::string_view> names = layer_option_names(driver);
  VectorWriteOptions changed = out;
  for (const auto& [key, value] : options) {
    KX_RETURN_IF_ERROR(check_option_name("layer creation option", key, formats::name(driver), names));
    KX_RETURN_IF_ERROR(apply_one(driver, key, value, changed));
  }
  out = std::move(changed);
  return {};
}

}  // namespace gorvex::vector_options
